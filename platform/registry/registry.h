// The registry calls our code makes, over a small model on files: a key is
// a folder under the first entry of ${XDG_CONFIG_DIRS:-/etc/xdg} +
// "/Vantro/registry/<hive>/", "\" separating the key names; a value is a
// file in its key's folder. Names match without regard to ASCII case, as
// Windows matches them.
#pragma once

#include <string>

#include "win32_types.h"

typedef struct HKEY__* HKEY;
typedef LONG LSTATUS;

#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6L
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87L
#endif

// Deletes subKey of hKey with its values. A key that still has sub-keys
// stays (ERROR_ACCESS_DENIED), a missing one gives ERROR_FILE_NOT_FOUND, a
// file-system refusal ERROR_ACCESS_DENIED. No link is followed on the way.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey);

namespace RegistryModel {
// The folder of a hive ("HKEY_LOCAL_MACHINE"), ending with "/"; empty for an
// unknown handle.
std::string HiveFolder(HKEY hive);
}  // namespace RegistryModel
