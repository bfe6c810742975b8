// The lock of the user materials file.  A save or a deletion of a preset reads the file,
// changes the map and replaces the file; every host window and every process that does so
// holds this lock from the read to the replace, so that none replaces the file with a map
// that lacks what another one has just written.
//
// It is the system's own lock on a file beside the user file ("User_Materials.json.lock",
// never removed, its content unused): flock on POSIX, LockFileEx on Windows.  Both belong to
// one open file, so two windows of one process exclude each other as two processes do, and
// the system drops them with the process: a window that was killed while holding the file
// blocks no one.  Where no lock file can be made (no folder, a file in the folder's place, a
// folder that may not be written) the save goes on without it, to fail or not as it would.
#include <chrono>
#include <cstring>
#include <thread>

#include "commands/material_manager.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <cwchar>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace orlet {

namespace {

// Long enough for any save of another window to end, short enough for a user to wait.
constexpr auto kWait = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr std::intptr_t kNoLock = -1;

enum class Attempt { Held, Busy, Unavailable };

#ifdef _WIN32

std::intptr_t open_lock_file(const nb::handle &path) {
    Py_ssize_t size = 0;
    wchar_t *wide = PyUnicode_AsWideCharString(path.ptr(), &size);
    if (!wide)
        throw nb::python_error();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (std::wcslen(wide) == static_cast<std::size_t>(size))
        file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    PyMem_Free(wide);
    return file == INVALID_HANDLE_VALUE ? kNoLock : reinterpret_cast<std::intptr_t>(file);
}

Attempt try_lock(std::intptr_t lock) {
    OVERLAPPED first_byte{};
    if (LockFileEx(reinterpret_cast<HANDLE>(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, 1, 0, &first_byte))
        return Attempt::Held;
    return GetLastError() == ERROR_LOCK_VIOLATION ? Attempt::Busy : Attempt::Unavailable;
}

void release(std::intptr_t lock, bool held) {
    HANDLE file = reinterpret_cast<HANDLE>(lock);
    OVERLAPPED first_byte{};
    if (held)
        UnlockFileEx(file, 0, 1, 0, &first_byte);
    CloseHandle(file);
}

#else

std::intptr_t open_lock_file(const nb::handle &path) {
    nb::object encoded = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!encoded.is_valid())
        throw nb::python_error();
    char *name = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.ptr(), &name, &size) != 0)
        throw nb::python_error();
    if (std::strlen(name) != static_cast<std::size_t>(size))
        return kNoLock;  // a name the system cannot take; the save says so itself
    // Never through a link, which could make a file anywhere, and never waiting on a FIFO.
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoLock : fd;
}

Attempt try_lock(std::intptr_t lock) {
    int result;
    do {
        result = ::flock(static_cast<int>(lock), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return Attempt::Held;
    return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Unavailable;
}

void release(std::intptr_t lock, bool /*held*/) {
    ::close(static_cast<int>(lock));  // which lets go of the lock
}

#endif

}  // namespace

nb::object user_materials_path(const nb::handle &materials) {
    nb::object where = nb::getattr(materials, "USER_MATERIALS_PATH", nb::none());
    if (where.is_none())
        return where;
    return module_value("os").attr("fspath")(where);
}

UserFileLock::UserFileLock(const nb::handle &materials) {
    nb::object path = user_materials_path(materials);
    if (!nb::isinstance<nb::str>(path))
        return;
    std::intptr_t lock = open_lock_file(nb::str(path) + nb::str(".lock"));
    if (lock == kNoLock)
        return;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        Attempt attempt = try_lock(lock);
        if (attempt == Attempt::Held) {
            lock_ = lock;
            return;
        }
        if (attempt == Attempt::Unavailable || std::chrono::steady_clock::now() >= deadline) {
            release(lock, false);
            refused_ = attempt == Attempt::Busy;
            return;
        }
        {
            // Another thread of this process may be the holder: it must be able to finish.
            nb::gil_scoped_release others_may_run;
            std::this_thread::sleep_for(kPoll);
        }
        if (PyErr_CheckSignals() != 0) {
            release(lock, false);
            throw nb::python_error();
        }
    }
}

UserFileLock::~UserFileLock() {
    if (lock_ != kNoLock)
        release(lock_, true);
}

nb::object UserFileLock::refusal() const {
    if (!refused_)
        return nb::none();
    return to_str("Could not write User_Materials.json.\nError: another save held "
                  "User_Materials.json for more than " + std::to_string(kWait.count()) +
                  " seconds; nothing was changed");
}

}  // namespace orlet
