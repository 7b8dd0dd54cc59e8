// The one database connection of `request`. It sits beside the error exit
// because the exit closes it on every way out, so that an open transaction
// is rolled back and its locks go at once; nothing below the exit uses it.
#pragma once

#include <sqlite3.h>

// Null until the start of the request opens it (main.cpp), then used by
// every command and the SQL layer under them.
extern sqlite3 *db;
