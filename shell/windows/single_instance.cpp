#include "shell/windows/single_instance.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <thread>
#include <vector>

namespace solvane::windows {
namespace {

using Clock = std::chrono::steady_clock;

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};

std::vector<BYTE> token_user(HANDLE process)
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    return buffer;
}

PSID sid_of(std::vector<BYTE>& user)
{
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

std::wstring current_user_sid()
{
    auto user = token_user(GetCurrentProcess());
    if (user.empty()) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid_of(user), &text)) return {};
    std::unique_ptr<void, LocalFreeDeleter> owned(text);
    return text;
}

// Security attributes whose DACL admits the current user alone (protected: nothing inherited).
class UserOnly {
public:
    UserOnly()
    {
        const std::wstring sid = current_user_sid();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (sid.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               (L"D:P(A;;GA;;;" + sid + L")").c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            return;
        descriptor_.reset(descriptor);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor;
        attributes_.bInheritHandle = FALSE;
    }
    [[nodiscard]] SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

private:
    std::unique_ptr<void, LocalFreeDeleter> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

UniqueHandle create_pipe_instance(const std::wstring& name, bool first)
{
    UserOnly security;
    if (security.get() == nullptr) return {};
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return UniqueHandle(CreateNamedPipeW(name.c_str(), open_mode,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security.get()));
}

// Finishes an overlapped operation within the deadline; cancels it otherwise.
bool finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, Clock::time_point deadline, DWORD& transferred)
{
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (WaitForSingleObject(overlapped.hEvent, left > 0 ? static_cast<DWORD>(left) : 0) != WAIT_OBJECT_0) {
        CancelIoEx(handle, &overlapped);
        GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(handle, &overlapped, &transferred, FALSE) != FALSE;
}

bool read_exactly(HANDLE handle, char* buffer, std::size_t size, Clock::time_point deadline)
{
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (size > 0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        ResetEvent(event.get());
        DWORD got = 0;
        const BOOL started = ReadFile(handle, buffer, static_cast<DWORD>(size), nullptr, &overlapped);
        if (!finish(handle, overlapped, started, deadline, got) || got == 0) return false;
        buffer += got;
        size -= got;
    }
    return true;
}

bool write_all(HANDLE handle, std::string_view bytes, Clock::time_point deadline)
{
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (!bytes.empty()) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        ResetEvent(event.get());
        DWORD put = 0;
        const BOOL started = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped);
        if (!finish(handle, overlapped, started, deadline, put) || put == 0) return false;
        bytes.remove_prefix(put);
    }
    return true;
}

// A 4-byte big-endian length, then the encoded second start.
std::string frame(std::string_view message)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((message.size() >> shift) & 0xFF));
    out.append(message);
    return out;
}

// The pipe's server must run as this user: another user could have made a pipe of that name.
bool server_is_same_user(HANDLE pipe, ULONG& server_pid)
{
    if (!GetNamedPipeServerProcessId(pipe, &server_pid)) return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
    if (!process) return false;
    auto theirs = token_user(process.get());
    auto ours = token_user(GetCurrentProcess());
    return !theirs.empty() && !ours.empty() && EqualSid(sid_of(theirs), sid_of(ours));
}

// Writes the one-byte answer, then waits (within the deadline) until the second start has
// read it and closed its end, reading and dropping whatever it still sends: disconnecting
// earlier would drop the answer. A client that never closes is dropped at the deadline.
void answer(HANDLE connection, char reply)
{
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    if (write_all(connection, std::string_view(&reply, 1), deadline)) {
        char rest[4096];
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = event.get();
            ResetEvent(event.get());
            DWORD got = 0;
            const BOOL started = ReadFile(connection, rest, sizeof rest, nullptr, &overlapped);
            if (!finish(connection, overlapped, started, deadline, got) || got == 0) break;
        }
    }
    DisconnectNamedPipe(connection);
}

constexpr char ACCEPTED = '1';
constexpr char REFUSED = '0';

enum class HandOver { Done, Refused, NoServer, Failed };

HandOver hand_over(const std::wstring& pipe_name, std::string_view message, Clock::time_point deadline)
{
    // SECURITY_IDENTIFICATION: the running copy may learn who we are, not act as us.
    UniqueHandle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe_name.c_str(), 50);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY ? HandOver::NoServer : HandOver::Failed;
    }
    ULONG server_pid = 0;
    if (!server_is_same_user(pipe.get(), server_pid)) return HandOver::Failed;
    // A process may bring its window to the front only if the user's last input went to it,
    // or the foreground process allows it; this start has the user's input and passes it on.
    AllowSetForegroundWindow(server_pid);
    // The running copy may refuse before it has read everything; its answer counts all the same.
    const bool sent = write_all(pipe.get(), frame(message), deadline);
    char reply = 0;
    if (!read_exactly(pipe.get(), &reply, 1, deadline)) return HandOver::Failed;
    if (reply == REFUSED) return HandOver::Refused;
    return reply == ACCEPTED && sent ? HandOver::Done : HandOver::Failed;
}

}  // namespace

InstanceServer::InstanceServer(UniqueHandle mutex, std::wstring pipe_name, UniqueHandle first_pipe)
    : mutex_(std::move(mutex)),
      pipe_name_(std::move(pipe_name)),
      pipe_(std::move(first_pipe)),
      event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

std::optional<std::pair<Connection, SecondStart>> InstanceServer::accept_one(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    if (!pipe_) pipe_ = create_pipe_instance(pipe_name_, false);
    if (!pipe_ || !event_) return std::nullopt;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    ResetEvent(event_.get());
    if (!ConnectNamedPipe(pipe_.get(), &overlapped)) {
        const DWORD error = GetLastError();
        DWORD ignored = 0;
        if (error != ERROR_PIPE_CONNECTED && !finish(pipe_.get(), overlapped, FALSE, deadline, ignored))
            return std::nullopt;
    }
    Connection connection = std::move(pipe_);
    pipe_ = create_pipe_instance(pipe_name_, false);  // the next second start may already wait

    // A client gets a short, fixed time to send its message, whatever `timeout` was.
    const auto read_deadline = Clock::now() + std::chrono::seconds(2);
    unsigned char prefix[4];
    if (!read_exactly(connection.get(), reinterpret_cast<char*>(prefix), 4, read_deadline)) return std::nullopt;
    const std::size_t size = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                             (std::size_t{prefix[2]} << 8) | prefix[3];
    // Only our own user reaches the pipe (its DACL): a message that cannot be taken is answered,
    // so the second start ends at once with the reason instead of waiting for an answer.
    const auto decline = [&connection] {
        answer(connection.get(), REFUSED);
        return std::nullopt;
    };
    if (size > MAX_MESSAGE_BYTES) return decline();
    std::string message(size, '\0');
    if (!read_exactly(connection.get(), message.data(), size, read_deadline)) return std::nullopt;
    auto start = decode_second_start(message);
    if (!start) return decline();
    return std::pair{std::move(connection), std::move(*start)};
}

void InstanceServer::acknowledge(Connection connection)
{
    answer(connection.get(), ACCEPTED);
}

std::optional<InstanceNames> instance_names(std::string_view identifier)
{
    const std::wstring sid = current_user_sid();
    DWORD session = 0;
    if (sid.empty() || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
    const std::wstring base = widen(identifier) + L"-" + sid;
    return InstanceNames{L"Local\\" + base, L"\\\\.\\pipe\\" + base + L"-" + std::to_wstring(session)};
}

std::variant<InstanceServer, HandedOver, InstanceFailure> acquire_single_instance(
    std::string_view identifier, const SecondStart& start, std::chrono::milliseconds patience)
{
    const auto names = instance_names(identifier);
    if (!names) return InstanceFailure{InstanceError::Failed, "the user's SID could not be read"};
    // The running copy would refuse what is over its limits: this start refuses it itself.
    const std::string message = encode_second_start(start);
    if (message.size() > MAX_MESSAGE_BYTES || start.args.size() > MAX_ARGUMENTS)
        return InstanceFailure{InstanceError::Refused, {}};
    const auto deadline = Clock::now() + patience;
    UserOnly security;
    UniqueHandle mutex(CreateMutexW(security.get(), FALSE, names->mutex.c_str()));
    if (!mutex) return InstanceFailure{InstanceError::Failed, "mutex not created (" + std::to_string(GetLastError()) + ")"};
    for (;;) {
        // Whoever owns the mutex is the running copy; an abandoned one passes to us.
        const DWORD wait = WaitForSingleObject(mutex.get(), 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            UniqueHandle pipe = create_pipe_instance(names->pipe, true);
            if (!pipe)
                return InstanceFailure{InstanceError::Failed, "pipe not created (" + std::to_string(GetLastError()) + ")"};
            return InstanceServer(std::move(mutex), names->pipe, std::move(pipe));
        }
        switch (hand_over(names->pipe, message, deadline)) {
        case HandOver::Done: return HandedOver{};
        case HandOver::Refused: return InstanceFailure{InstanceError::Refused, {}};
        case HandOver::Failed:
            return InstanceFailure{InstanceError::Failed, "the running copy did not take the arguments"};
        case HandOver::NoServer: break;  // the running copy is starting or ending: try again
        }
        if (Clock::now() >= deadline) return InstanceFailure{InstanceError::NoAnswer, {}};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace solvane::windows
