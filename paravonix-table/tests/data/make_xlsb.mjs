// Writes book.xlsb from book.xlsx with SheetJS (npm "xlsx"): node make_xlsb.mjs, with the package reachable
// (for example NODE_PATH pointing at a folder where `npm install xlsx` ran).
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const XLSX = require(process.env.NODE_PATH ? path.join(process.env.NODE_PATH, "xlsx") : "xlsx");
const here = path.dirname(fileURLToPath(import.meta.url));
const wb = XLSX.readFile(path.join(here, "book.xlsx"), { cellDates: false });
XLSX.writeFile(wb, path.join(here, "book.xlsb"), { bookType: "xlsb" });
