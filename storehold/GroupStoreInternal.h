// Internal helpers shared by the group, notice and mail sources.
#pragma once

#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"

// The row helpers under the name this family has always used.
namespace groupstore = storerows;
