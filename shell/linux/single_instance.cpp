#include "shell/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace solvane {

namespace {

bool same_user(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Waits until fd is readable or the deadline passes; false on timeout or error.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

InstanceServer::InstanceServer(UniqueFd lock, UniqueFd listen, std::filesystem::path socket_path)
    : lock_(std::move(lock)), listen_(std::move(listen)), socket_path_(std::move(socket_path))
{
}

InstanceServer::~InstanceServer()
{
    if (listen_) ::unlink(socket_path_.c_str());
}

std::optional<std::pair<UniqueFd, SecondStart>> InstanceServer::accept_one(std::chrono::milliseconds timeout)
{
    UniqueFd connection(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return std::nullopt;
    if (!same_user(connection.get())) return std::nullopt;

    // Read to the end of the message, never more than the limit, never longer than the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        if (!wait_readable(connection.get(), deadline)) return std::nullopt;
        const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > MAX_MESSAGE_BYTES) return std::nullopt;
    }
    auto start = decode_second_start(bytes);
    if (!start) return std::nullopt;
    return std::make_pair(std::move(connection), std::move(*start));
}

void InstanceServer::acknowledge(UniqueFd connection)
{
    (void)write_all(connection.get(), "1", WriteTo::Socket);
}

std::optional<std::filesystem::path> runtime_folder(std::string_view name)
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/') return dir;
    // Without a runtime folder, a private one in /tmp that nobody else can have prepared.
    const std::filesystem::path folder = "/tmp/" + std::string(name) + "-" + std::to_string(getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return folder;
}

std::variant<InstanceServer, HandedOver, InstanceFailure> acquire_single_instance(
    const std::filesystem::path& folder, std::string_view identifier, const SecondStart& start,
    std::chrono::milliseconds patience)
{
    const auto lock_path = folder / (std::string(identifier) + ".lock");
    const auto socket_path = folder / (std::string(identifier) + ".sock");
    const auto address = socket_address(socket_path);
    if (!address) return InstanceFailure{InstanceError::SocketPathTooLong, {}};

    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return InstanceFailure{InstanceError::LockNotOpened, std::strerror(errno)};
    const std::string message = encode_second_start(start);
    const auto deadline = std::chrono::steady_clock::now() + patience;

    for (;;) {
        // Whoever holds the lock is the running copy; a crashed copy's lock is gone with it.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(socket_path.c_str());  // left behind by a copy that ended without cleaning up
            UniqueFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (!listen ||
                ::bind(listen.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
                ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen.get(), 16) != 0) {
                return InstanceFailure{InstanceError::SocketNotCreated, std::strerror(errno)};
            }
            return InstanceServer(std::move(lock), std::move(listen), socket_path);
        }

        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
            same_user(fd.get()) && write_all(fd.get(), message, WriteTo::Socket) && ::shutdown(fd.get(), SHUT_WR) == 0) {
            // The answer comes once the running copy's callback has returned.
            char answer = 0;
            if (wait_readable(fd.get(), deadline) && ::recv(fd.get(), &answer, 1, 0) == 1 && answer == '1') {
                return HandedOver{};
            }
        }
        fd.reset();
        if (std::chrono::steady_clock::now() >= deadline) return InstanceFailure{InstanceError::NoAnswer, {}};
        // The running copy is still starting (lock taken, socket not yet bound), or just ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace solvane
