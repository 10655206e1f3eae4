#include "shell/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The reading thread: polls the listening socket and every connection that is still sending,
// each with its own deadline, and queues the messages that arrived whole.
struct InstanceServer::Reader {
    struct Pending {
        UniqueFd connection;
        std::string bytes;
        std::chrono::steady_clock::time_point deadline;
    };

    int listen_fd;
    std::chrono::milliseconds per_connection;
    UniqueFd stop_read, stop_write;  // a byte here ends the thread
    UniqueFd ready;                  // an eventfd: readable while hand-overs wait
    std::mutex mutex;
    std::vector<HandOver> arrived;   // guarded by mutex
    std::thread thread;

    ~Reader()
    {
        if (thread.joinable()) {
            (void)write_all(stop_write.get(), "x");
            thread.join();
        }
    }

    void deliver(Pending& pending)
    {
        auto start = decode_second_start(pending.bytes);
        if (!start) {
            decline(pending.connection.get());
            return;
        }
        {
            std::lock_guard lock(mutex);
            arrived.push_back(HandOver{std::move(pending.connection), std::move(*start)});
        }
        const std::uint64_t one = 1;
        (void)!::write(ready.get(), &one, sizeof one);
    }

    // A message of our own user that cannot be taken is answered, so the second start
    // ends at once with the reason instead of waiting for an answer that never comes.
    static void decline(int connection) { (void)write_all(connection, "0", WriteTo::Socket); }

    // Reads what is there; true while the connection is still sending.
    bool read_some(Pending& pending)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(pending.connection.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (n == 0) {
                deliver(pending);
                return false;
            }
            pending.bytes.append(buffer, static_cast<std::size_t>(n));
            if (pending.bytes.size() > MAX_MESSAGE_BYTES) {
                decline(pending.connection.get());
                return false;
            }
        }
    }

    void accept_waiting(std::vector<Pending>& pending)
    {
        while (pending.size() < MAX_PENDING_HAND_OVERS) {
            UniqueFd connection(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) return;  // none waiting (or a failure: the next poll tells)
            if (!same_user(connection.get())) continue;
            pending.push_back(Pending{std::move(connection), {}, std::chrono::steady_clock::now() + per_connection});
        }
    }

    void run()
    {
        std::vector<Pending> pending;
        std::vector<pollfd> polled;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            // A connection past its time is dropped: the second start sees no answer.
            std::erase_if(pending, [now](const Pending& p) { return p.deadline <= now; });
            auto wake = now + std::chrono::hours(1);
            for (const auto& p : pending) wake = std::min(wake, p.deadline);

            polled.clear();
            polled.push_back({stop_read.get(), POLLIN, 0});
            polled.push_back({pending.size() < MAX_PENDING_HAND_OVERS ? listen_fd : -1, POLLIN, 0});
            for (const auto& p : pending) polled.push_back({p.connection.get(), POLLIN, 0});
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
            const int rc = ::poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
            if (rc < 0 && errno != EINTR) return;
            if (rc <= 0) continue;
            if (polled[0].revents != 0) return;

            // Connections first (their poll entries follow in order), then new ones.
            std::vector<Pending> still;
            still.reserve(pending.size());
            for (std::size_t i = 0; i < pending.size(); ++i) {
                const short events = polled[i + 2].revents;
                if (events == 0 || read_some(pending[i])) still.push_back(std::move(pending[i]));
            }
            pending = std::move(still);
            if (polled[1].revents != 0) accept_waiting(pending);
        }
    }
};

InstanceServer::InstanceServer(UniqueFd lock, UniqueFd listen, std::filesystem::path socket_path)
    : lock_(std::move(lock)), listen_(std::move(listen)), socket_path_(std::move(socket_path))
{
}

InstanceServer::InstanceServer(InstanceServer&& other) noexcept = default;

InstanceServer::~InstanceServer()
{
    reader_.reset();  // the thread ends before the socket goes
    if (listen_) ::unlink(socket_path_.c_str());
}

bool InstanceServer::start_reading(std::chrono::milliseconds per_connection)
{
    if (reader_ || !listen_) return false;
    auto reader = std::make_unique<Reader>();
    reader->listen_fd = listen_.get();
    reader->per_connection = per_connection;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    reader->stop_read.reset(pipe_fds[0]);
    reader->stop_write.reset(pipe_fds[1]);
    reader->ready.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!reader->ready) return false;
    try {
        reader->thread = std::thread([r = reader.get()] { r->run(); });
    } catch (...) {
        return false;
    }
    reader_ = std::move(reader);
    return true;
}

int InstanceServer::ready_fd() const
{
    return reader_ ? reader_->ready.get() : -1;
}

std::vector<HandOver> InstanceServer::take_hand_overs()
{
    if (!reader_) return {};
    // The count first: a message queued after this read sets it again, so none is missed.
    std::uint64_t count = 0;
    (void)!::read(reader_->ready.get(), &count, sizeof count);
    std::lock_guard lock(reader_->mutex);
    return std::exchange(reader_->arrived, {});
}

void InstanceServer::acknowledge(UniqueFd connection)
{
    (void)write_all(connection.get(), "1", WriteTo::Socket);
}

namespace {

// A folder of ours alone: a real folder (no symlink), owned by this user, closed to everyone else.
bool is_private_folder(const std::filesystem::path& folder)
{
    struct stat info{};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> runtime_folder(const std::filesystem::path& fallback)
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/') {
        if (is_private_folder(dir)) return dir;
    }
    // Otherwise a folder under the user's own cache folder, where no other user can
    // create it first (a fixed name in a shared /tmp could be taken by anyone).
    std::filesystem::path cache;
    if (const char* dir = std::getenv("XDG_CACHE_HOME"); dir != nullptr && dir[0] == '/') {
        cache = dir;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = std::filesystem::path(home) / ".cache";
    } else {
        return std::nullopt;
    }
    if (fallback.empty() || !fallback.is_relative()) return std::nullopt;
    const auto folder = cache / fallback;
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return std::nullopt;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!is_private_folder(folder)) return std::nullopt;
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
    if (message.size() > MAX_MESSAGE_BYTES || start.args.size() > MAX_ARGUMENTS) {
        return InstanceFailure{InstanceError::Refused, {}};
    }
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
            same_user(fd.get())) {
            // The running copy may refuse before it has read everything; its answer counts all the same.
            const bool sent = write_all(fd.get(), message, WriteTo::Socket) && ::shutdown(fd.get(), SHUT_WR) == 0;
            // The answer comes once the running copy's callback has returned.
            char answer = 0;
            if (wait_readable(fd.get(), deadline) && ::recv(fd.get(), &answer, 1, 0) == 1) {
                if (answer == '1' && sent) return HandedOver{};
                if (answer == '0') return InstanceFailure{InstanceError::Refused, {}};
            }
        }
        fd.reset();
        if (std::chrono::steady_clock::now() >= deadline) return InstanceFailure{InstanceError::NoAnswer, {}};
        // The running copy is still starting (lock taken, socket not yet bound), or just ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace solvane
