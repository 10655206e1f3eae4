/*
 * Tests the hand-over from a later program start to the running copy: the message bytes, the
 * activation token check and the socket, with forked processes as the later starts. The call of
 * acquire_single_instance that wins yields an InstanceServer; after start_reading, a readable
 * ready_fd leads to take_hand_overs. A hand-over pairs the decoded start with its open connection,
 * and the later start stays blocked until acknowledge gets that connection. Forked children report
 * by exit code or pipe and leave through _exit, so they never run on into the test runner they
 * were copied from.
 */
#include "shell/linux/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The round trip below compares the folder and the token with literals, so a change here has to be
// made there too.
const SecondStart sample{{"/opt/solvane/solvane", "solvane://anmeldung?cockpit=x&code=y"}, "/home/anna", "token-1"};

TEST(SecondStartMessage, RoundTripsAndRefusesAnythingElse)
{
    const std::string bytes = encode_second_start(sample);
    const auto decoded = decode_second_start(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, sample.args);
    EXPECT_EQ(decoded->working_directory, "/home/anna");
    EXPECT_EQ(decoded->activation_token, "token-1");

    // The explicit length 3 keeps the NUL and the "c"; built from the bare literal, the string
    // would end after "b" and be a valid argument.
    std::string nul_arg = encode_second_start(SecondStart{{"a", std::string("b\0c", 3)}, "", ""});
    std::vector<std::string> too_many(MAX_ARGUMENTS + 1, "x");
    struct Case { std::string bytes; std::string_view why; };
    // The last cases come from encode_second_start itself, so the encoder must still produce bytes
    // for a start beyond the bounds and leave the refusal to the decoder. The "too large" argument
    // alone fills MAX_MESSAGE_BYTES, so the program's framing puts the message over it. For
    // another magic the first byte is swapped, not added, which keeps the length right.
    const Case refused[] = {
        {"", "empty"},
        {bytes.substr(0, bytes.size() - 1), "cut short"},
        {bytes + "x", "trailing bytes"},
        {"x" + bytes.substr(1), "another magic"},
        {encode_second_start(SecondStart{{}, "", ""}), "no program path"},
        {encode_second_start(SecondStart{too_many, "", ""}), "too many arguments"},
        {encode_second_start(SecondStart{{std::string(MAX_MESSAGE_BYTES, 'a')}, "", ""}), "too large"},
        {nul_arg, "a NUL inside an argument"},
    };
    for (const auto& c : refused) EXPECT_FALSE(decode_second_start(c.bytes)) << c.why;
}

// The caller owns the descriptor. Close-on-exec takes effect at an exec only: children that merely
// fork, as in these tests, keep a copy.
int socket_fd() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

TEST(ActivationToken, OnlyShortPrintableAsciiIsHandedToTheWindowSystem)
{
    struct Case { std::string token; bool taken; std::string_view why; };
    // The two lengths around MAX_ACTIVATION_TOKEN_BYTES fix the limit as inclusive. 20 << 20 is
    // 20,971,520 bytes.
    const Case cases[] = {
        {"kwin-1234_TIME5678", true, "a token as the desktops issue them"},
        {std::string(MAX_ACTIVATION_TOKEN_BYTES, 'a'), true, "at the limit"},
        {std::string(MAX_ACTIVATION_TOKEN_BYTES + 1, 'a'), false, "one byte over"},
        {std::string(20 << 20, 'a'), false, "20 MB: the X server refused the next request"},
        {"", false, "empty"},
        {"a b", false, "a blank"},
        {"a\nb", false, "a control character"},
        {"t\xC3\xBCr", false, "not ASCII"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_activation_token(c.token), c.taken);
    }
}

// A second start in a process of its own: 0 when it handed over, 1 otherwise.
pid_t start_second(const std::filesystem::path& folder, SecondStart start)
{
    const pid_t child = fork();
    if (child == 0) {
        auto result = acquire_single_instance(folder, "com.solvane.desktop", start, 5s);
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
        // which could otherwise print pending test output twice.
        _exit(std::holds_alternative<HandedOver>(result) ? 0 : 1);
    }
    return child;
}

// Waits for the reading thread's hand-overs until `count` arrived or `limit` passed.
std::vector<HandOver> wait_hand_overs(InstanceServer& server, std::size_t count, std::chrono::milliseconds limit)
{
    std::vector<HandOver> all;
    // Fixed once before the loop, so wake-ups that bring too few hand-overs do not extend the
    // total wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (all.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a whole millisecond left counts as time up. The
        // result may then hold fewer than `count` entries, and callers check its size.
        if (left.count() <= 0) break;
        pollfd p{server.ready_fd(), POLLIN, 0};
        // A timeout gives 0 and an interrupted call -1; both go back to the deadline check, which
        // decides whether to poll again.
        if (poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
        // One wake-up may bring several hand-overs, so the result can also exceed `count`.
        for (auto& hand_over : server.take_hand_overs()) all.push_back(std::move(hand_over));
    }
    return all;
}

UniqueFd connect_to(const std::filesystem::path& socket)
{
    UniqueFd fd(socket_fd());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    // A failed connect leaves the returned UniqueFd empty, which the tests check before they use
    // it.
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

int exit_status(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit code; -1 cannot be confused with a real one, which
    // lies between 0 and 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsOverAndWaitsForTheAnswer)
{
    TempDir folder;
    auto first = acquire_single_instance(folder.path(), "com.solvane.desktop", sample);
    ASSERT_TRUE(std::holds_alternative<InstanceServer>(first));
    // The reference points into `first`, so the server lives exactly as long as that variant.
    auto& server = std::get<InstanceServer>(first);
    ASSERT_TRUE(server.start_reading());

    const pid_t second = start_second(folder.path(), sample);
    auto received = wait_hand_overs(server, 1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].start.args, sample.args);
    EXPECT_EQ(received[0].start.working_directory, "/home/anna");

    // Gives a second start that wrongly did not wait the time to end. With WNOHANG, waitpid
    // returns 0 while the child still runs and its process id once it has ended.
    usleep(100'000);
    int status = 0;
    EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the second start waits until its arguments were handled";
    InstanceServer::acknowledge(std::move(received[0].connection));
    EXPECT_EQ(exit_status(second), 0);
}

TEST(SingleInstance, AStaleSocketDoesNotStopTheNextStart)
{
    TempDir folder;
    const auto path = folder / "com.solvane.desktop.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // bind creates the socket file, but listen is never called and no lock is taken: the next
    // start finds a path that is occupied with nobody behind it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // a crashed copy leaves the socket file behind, but not its lock
    auto result = acquire_single_instance(folder.path(), "com.solvane.desktop", sample, 2s);
    EXPECT_TRUE(std::holds_alternative<InstanceServer>(result));
}

TEST(SingleInstance, IdleConnectionsHoldBackNeitherTheCallerNorAnotherSecondStart)
{
    TempDir folder;
    auto first = acquire_single_instance(folder.path(), "com.solvane.desktop", sample);
    auto& server = std::get<InstanceServer>(first);
    // Each idle connection has far longer than the test waits: the real start must not queue behind them.
    ASSERT_TRUE(server.start_reading(60s));
    const auto socket = folder / "com.solvane.desktop.sock";
    // Holds the descriptors open to the end of the test; closed earlier, the connections would no
    // longer be idle ones.
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(connect_to(socket));
        ASSERT_TRUE(idle.back());
        // Connections 0, 2, 4 and 6 send a beginning and stall, the other four stay silent. Twenty
        // bytes can never be a whole message, since the program path in the sample is already that
        // long.
        if (i % 2 == 0) ASSERT_TRUE(write_all(idle.back().get(), encode_second_start(sample).substr(0, 20), WriteTo::Socket));
    }
    EXPECT_TRUE(server.take_hand_overs().empty()) << "nothing half sent reaches the caller";

    const pid_t second = start_second(folder.path(), sample);
    // The 10 s here are far below the 60 s each idle connection is granted, so a reader that
    // served connections one after another would miss them.
    auto received = wait_hand_overs(server, 1, 10s);
    ASSERT_EQ(received.size(), 1u) << "the real second start was read while eight others sat idle";
    EXPECT_EQ(received[0].start.args, sample.args);
    InstanceServer::acknowledge(std::move(received[0].connection));
    EXPECT_EQ(exit_status(second), 0);
}

TEST(SingleInstance, AConnectionPastItsTimeIsDroppedUnanswered)
{
    TempDir folder;
    auto first = acquire_single_instance(folder.path(), "com.solvane.desktop", sample);
    auto& server = std::get<InstanceServer>(first);
    ASSERT_TRUE(server.start_reading(200ms));
    const auto fd = connect_to(folder / "com.solvane.desktop.sock");
    ASSERT_TRUE(fd);
    // An incomplete message, with this end kept open: only the time limit of 200 ms can end the
    // connection.
    ASSERT_TRUE(write_all(fd.get(), "solvane", WriteTo::Socket));
    char answer = 0;
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "closed by the running copy";
    // The closed connection also makes poll report the socket readable. recv then tells the cases
    // apart: 0 is an orderly end, 1 would be an answer byte and -1 an error such as a reset.
    EXPECT_EQ(recv(fd.get(), &answer, 1, 0), 0) << "closed without an answer";
    EXPECT_TRUE(server.take_hand_overs().empty());
}

TEST(SingleInstance, TenStartsAtOnceLeaveExactlyOneRunningCopy)
{
    TempDir folder;
    constexpr int starts = 10;
    std::vector<pid_t> children;
    for (int i = 0; i < starts; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            auto result = acquire_single_instance(folder.path(), "com.solvane.desktop", sample, 10s);
            if (auto* server = std::get_if<InstanceServer>(&result)) {
                // The running copy answers every other start, then ends.
                int answered = 0;
                if (server->start_reading()) {
                    // The winner stays until the nine others are answered. If it left earlier, a
                    // late start could find the place free and become a second running copy. Five
                    // seconds without an arrival end the loop.
                    while (answered < starts - 1) {
                        auto received = wait_hand_overs(*server, 1, 5s);
                        if (received.empty()) break;
                        for (auto& hand_over : received) {
                            InstanceServer::acknowledge(std::move(hand_over.connection));
                            ++answered;
                        }
                    }
                }
                // Exit codes keep the outcomes apart: 10 for a winner that answered all nine, 11
                // for one that did not, 0 for a start handed over and 1 for a failure. Both ways
                // out of the child must end in _exit, or it would go on with the loop and fork
                // starts of its own.
                _exit(answered == starts - 1 ? 10 : 11);
            }
            _exit(std::holds_alternative<HandedOver>(result) ? 0 : 1);
        }
        children.push_back(child);
    }
    int running = 0, handed_over = 0;
    for (const pid_t child : children) {
        // Waiting in order of creation loses nothing, as the system keeps the status of an ended
        // child until it is collected.
        const int status = exit_status(child);
        running += status == 10;
        handed_over += status == 0;
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(handed_over, starts - 1);
}

// The outcome of a second start run in a process of its own, as text.
std::string second_start_outcome(const std::filesystem::path& folder, const SecondStart& start)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        auto result = acquire_single_instance(folder, "com.solvane.desktop", start, 5s);
        // Null unless the result is a failure; the chain below tests for that before it reads the
        // error.
        const auto* failure = std::get_if<InstanceFailure>(&result);
        const std::string text = std::holds_alternative<HandedOver>(result) ? "handed over"
                                 : failure == nullptr                       ? "became the running copy"
                                 : failure->error == InstanceError::Refused ? "refused"
                                                                            : "failed otherwise";
        [[maybe_unused]] auto n = write(pipe_fds[1], text.data(), text.size());
        _exit(0);
    }
    // Must come before the reading: while the parent holds a write end itself, read never reports
    // the end of the data and the loop would hang.
    close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipe_fds[0]);
    exit_status(child);
    return text;
}

TEST(SingleInstance, ARefusedMessageIsAnsweredAndTheSecondStartSaysWhy)
{
    TempDir folder;
    auto first = acquire_single_instance(folder.path(), "com.solvane.desktop", sample);
    auto& server = std::get<InstanceServer>(first);
    // The running copy answers a message it will not take, so the second start need not wait.
    ASSERT_TRUE(server.start_reading());
    struct Case { SecondStart start; std::string_view why; };
    // The refusal comes about in different places, before sending or by the running copy's answer,
    // yet the caller sees the same InstanceError::Refused.
    const Case cases[] = {
        {SecondStart{{"/opt/solvane/solvane", std::string("a\0b", 3)}, "/", ""}, "refused by the running copy (no argument holds a NUL)"},
        {SecondStart{{"/opt/solvane/solvane", std::string(MAX_MESSAGE_BYTES, 'a')}, "/", ""}, "over the size bound: refused before it is sent"},
        {SecondStart{std::vector<std::string>(MAX_ARGUMENTS + 1, "x"), "/", ""}, "over the argument bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(second_start_outcome(folder.path(), c.start), "refused");
    }
    EXPECT_TRUE(server.take_hand_overs().empty()) << "nothing refused reaches the caller";
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        // Copies the old value before setenv may invalidate the pointer from getenv. An unset
        // variable is kept as nullopt, apart from one set to an empty text.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // Backwards, so that a name set twice ends at its first value: with 1 replaced by 2 and
        // then by 3, the saved values 1, 2 are restored as 2, then 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first, it->second->c_str(), 1);
            else
                unsetenv(it->first);
        }
    }

private:
    // Holds the name as a bare pointer, so names must outlive this object; string literals do.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SingleInstance, RuntimeFolderIsTheUsersOwnAndClosedToOthers)
{
    TempDir base;
    std::filesystem::create_directories(base / "run");
    // Declared after `base` and so destroyed first: the variables are restored before the folder
    // they point into goes.
    ScopedEnv env;
    env.set("XDG_CACHE_HOME", (base / "cache").string());
    env.set("XDG_RUNTIME_DIR", (base / "run").string());
    const auto fallback = base / "cache/com.solvane.desktop/laufzeit";
    const std::filesystem::path fallback_name = "com.solvane.desktop/laufzeit";

    std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
    EXPECT_EQ(runtime_folder(fallback_name), base / "run") << "the user's own 0700 folder";

    std::filesystem::permissions(base / "run", std::filesystem::perms(0755));
    auto folder = runtime_folder(fallback_name);
    EXPECT_EQ(folder, fallback) << "a runtime folder that others can enter is not used";
    EXPECT_EQ(std::filesystem::status(fallback).permissions(), std::filesystem::perms::owner_all);

    if (geteuid() == 0) {
        // Back to 0700, so that the owner is the only reason left to refuse the folder. Changing
        // the owner needs root, hence the condition.
        std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
        ASSERT_EQ(chown((base / "run").c_str(), 65534, 65534), 0);
        EXPECT_EQ(runtime_folder(fallback_name), fallback) << "another user's folder is not used";
    }

    // Someone else's folder, or a symlink, where the fallback should be: no folder at all.
    std::filesystem::remove(fallback);
    std::filesystem::create_directories(base / "elsewhere");
    // The target has the right owner and mode, so the refusal can only come from the symlink. The
    // run folder is still unusable from the steps above, which is what brings the fallback into
    // play.
    std::filesystem::permissions(base / "elsewhere", std::filesystem::perms::owner_all);
    std::filesystem::create_directory_symlink(base / "elsewhere", fallback);
    EXPECT_FALSE(runtime_folder(fallback_name)) << "a symlink is not the private folder";
}

}  // namespace
}  // namespace solvane
