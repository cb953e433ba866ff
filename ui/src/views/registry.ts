import type { Component } from 'vue'

// Compare views register here, one lazily loaded module per kind.
export const viewLoaders: Partial<Record<string, () => Promise<{ default: Component }>>> = {}
viewLoaders.tableCompare = () => import('./tableCompare/TableCompareView.vue')
viewLoaders.pictureCompare = () => import('./pictureCompare/PictureCompareView.vue')
viewLoaders.hexCompare = () => import('./hexCompare/HexCompareView.vue')
viewLoaders.textCompare = () => import('./textCompare/TextCompareView.vue')
viewLoaders.gitCompare = () => import('./gitCompare/GitCompareView.vue')
viewLoaders.textMerge = () => import('./textMerge/TextMergeView.vue')
viewLoaders.patchApply = () => import('./patchApply/PatchApplyView.vue')
viewLoaders.folderCompare = () => import('./folderCompare/FolderCompareView.vue')
viewLoaders.folderSync = () => import('./folderSync/FolderSyncView.vue')
viewLoaders.folderMerge = () => import('./folderMerge/FolderMergeView.vue')
