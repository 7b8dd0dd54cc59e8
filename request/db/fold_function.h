// The SQL function folded_contains(text, needle): 1 when `text` holds
// `needle` whatever the case of their letters, in every language the EPG is
// written in (base/folded_search.h), else 0; 0 for a NULL text, NULL for a
// NULL needle. The engine's LIKE folds only ASCII letters: "über" would
// miss "Über". The page's search statements call it.
#pragma once

// Registers folded_contains on `db`.
void register_fold_function();
