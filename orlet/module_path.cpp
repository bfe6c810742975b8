// Where the add-in module's own file lies: the folder that also holds `materials` and
// `resources`.  Asked of the operating system's loader, since an extension module's
// __file__ is only set after its start-up has run.
#include "module_path.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orlet {

namespace {
void address_in_this_library() {}
}  // namespace

std::string own_library_path() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&address_in_this_library), &module))
        return {};
    std::wstring wide(32768, L'\0');
    DWORD length = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0)
        return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), utf8.data(), bytes,
                        nullptr, nullptr);
    return utf8;
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&address_in_this_library), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
#endif
}

}  // namespace orlet
