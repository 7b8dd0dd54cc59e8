// Prints the page's guide, search and now statements for a time, one a line
// (name TAB statement), taken from page/app.js itself, to time them with the
// sqlite3 shell and through `request`:  node bench/page_statements.js page $(date +%s)
const fs = require("fs"), vm = require("vm");
const dir = process.argv[2], now = Number(process.argv[3]);
const ctx = { document: { addEventListener() {} }, navigator: { languages: ["en"] },
  localStorage: { getItem() { return null; } }, console };
vm.createContext(ctx);
for (const f of ["i18n.js", "app.js"]) vm.runInContext(fs.readFileSync(dir + "/" + f, "utf8"), ctx);
const out = vm.runInContext(`[
  ["guide, all channels", guideSql("all", ${now}, ${now} + 10800)],
  ["guide, favourite list 2", guideSql("2", ${now}, ${now} + 10800)],
  ["search, 'Story number 1008'", searchSql("Story number 1008", ${now})],
  ["search, 'nothing like this'", searchSql("nothing like th;is", ${now})],
  ["now and next, all channels", nowNextSql("all", ${now})],
  ["now and next, favourite list 2", nowNextSql("2", ${now})],
  ["details", "SQL:SELECT event_name, start_time, end_time, story, ext_story1, ext_story2 FROM epginfo WHERE ch_id = 300 AND start_time = 0 LIMIT 1"],
]`, ctx);
for (const [name, sql] of out) console.log(name + "\t" + sql.slice(4));
