export type {
  TableAlignedRow, TableCellDiff, TableColumnInfo, TableCompareOptions, TableCompareResult, TableCompareStats, TableRowStatus,
} from '../../core/wire/tableCompare'
