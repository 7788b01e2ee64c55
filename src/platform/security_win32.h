// Access lists that give the current user alone full control. Windows only; used by the
// *_win32.cpp files of this folder.
#pragma once

#include <windows.h>

namespace platform {

/// A security descriptor whose protected access list grants full control to the current user
/// and to no one else; with `inherited`, directories pass the entry on to what is made inside
/// them. nullptr when the user or the descriptor cannot be found; free it with LocalFree.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor(bool inherited);

}  // namespace platform
