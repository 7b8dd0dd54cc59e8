// Prints the page's guide, search, now and details statements for a time,
// one a line (name TAB statement), made by page/queries.js itself, to time
// them with the sqlite3 shell and through `request`:
//   node bench/page_statements.js page $(date +%s)
const fs = require("fs"), vm = require("vm");
const dir = process.argv[2], now = Number(process.argv[3]);
const ctx = {};
vm.createContext(ctx);
vm.runInContext(fs.readFileSync(dir + "/queries.js", "utf8"), ctx);
const out = vm.runInContext(`[
  ["guide, all channels", guideSql("all", ${now}, ${now} + 10800)],
  ["guide, favourite list 2", guideSql("2", ${now}, ${now} + 10800)],
  ["search, 'Story number 1008'", searchSql("Story number 1008", ${now})],
  ["search, 'nothing like this'", searchSql("nothing like th;is", ${now})],
  ["search, 'e e e' (a common first letter, no hit)", searchSql("e e e", ${now})],
  ["search, 'über', titles only", searchSql("über", ${now}, {titleOnly: true})],
  ["search, 'ДОМ', one channel", searchSql("ДОМ", ${now}, {chId: 7})],
  ["search, 'Story number 1008', page 3", searchSql("Story number 1008", ${now}, {page: 2})],
  ["now and next, all channels", nowNextSql("all", ${now})],
  ["now and next, favourite list 2", nowNextSql("2", ${now})],
  ["details", detailsSql(300, 0)],
  ["one channel's schedule, 7 days", scheduleSql(7, ${now}, 7)],
  ["the EPG's days", epgSpanSql()],
]`, ctx);
for (const [name, sql] of out) console.log(name + "\t" + sql.slice(4));
