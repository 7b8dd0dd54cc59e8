// The one database connection of `request`.
#include "exit/connection.h"

sqlite3 *db = nullptr;
