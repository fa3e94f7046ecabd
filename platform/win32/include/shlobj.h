// Known folders. FOLDERID_RoamingAppData is the user's configuration folder: $XDG_CONFIG_HOME,
// else ~/.config. Like Windows without KF_FLAG_CREATE, a folder that does not exist is not
// found (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)); the path is freed with CoTaskMemFree.
#pragma once

#include <knownfolders.h>
#include <windows.h>

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD flags, HANDLE token, PWSTR* path);
