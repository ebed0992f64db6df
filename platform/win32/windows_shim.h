// What user code includes to get the window API: types, constants, records
// and functions with their Windows names, at global scope.
#pragma once

#include "win32_types.h"
#include "win32_user.h"
