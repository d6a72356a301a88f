#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pastframe::testing {

// The process that holds a POSIX record lock (SQLite's kind) anywhere in the file, as another
// process sees it; 0 when none does. A process never sees its own locks this way, so a test
// that holds the connection itself asks through lockHolderSeenFromChild.
inline pid_t lockHolderOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0; // to the end of the file and beyond
    const bool asked = ::fcntl(fd, F_GETLK, &query) == 0;
    ::close(fd);
    if (!asked)
        return -1;
    return query.l_type == F_UNLCK ? 0 : query.l_pid;
}

// lockHolderOf, asked by a child process. The child only opens, asks and writes (calls that
// are safe after a fork in a process with threads), then exits.
inline pid_t lockHolderSeenFromChild(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int answer[2];
    if (::pipe(answer) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        pid_t holder = -1;
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct flock query {};
            query.l_type = F_WRLCK;
            query.l_whence = SEEK_SET;
            if (::fcntl(fd, F_GETLK, &query) == 0)
                holder = query.l_type == F_UNLCK ? 0 : query.l_pid;
        }
        const ssize_t written = ::write(answer[1], &holder, sizeof holder);
        ::_exit(written == sizeof holder ? 0 : 1);
    }
    ::close(answer[1]);
    pid_t holder = -1;
    if (child < 0 || ::read(answer[0], &holder, sizeof holder) != sizeof holder)
        holder = -1;
    ::close(answer[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return holder;
}

} // namespace pastframe::testing
