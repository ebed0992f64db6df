// Internal helpers shared by the organisation directory's source files.
#pragma once

#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"

// The row helpers under the name this family has always used.
namespace orgstore = storerows;
