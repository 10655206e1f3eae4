// One running copy per user on Windows: the hand-over of a second start's arguments over
// the pipe, the pipe's guards, and two processes starting at once.
#include "shell/windows/single_instance.h"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace solvane::windows {
namespace {

using namespace std::chrono_literals;

// The process id keeps test programs running side by side apart, and the counter keeps the tests
// within one apart: process 4120 gets names ending in 4120-1, then 4120-2. The counter has no
// lock, so call this from the test's own thread, as the tests below do, and not from the async
// lambdas.
std::string unique_identifier()
{
    static int counter = 0;
    return "com.solvane.test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

TEST(WindowsSingleInstance, SecondStartHandsItsArgumentsOver)
{
    // The first start runs on the test's thread, which then plays the server; each later start
    // needs a thread of its own, because it blocks until it is answered.
    const std::string identifier = unique_identifier();
    auto first = acquire_single_instance(identifier, {});
    // Checked with ASSERT because std::get on any other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<InstanceServer>(first));
    auto& server = std::get<InstanceServer>(first);

    // The spaces, the ampersand and the non-ASCII letter show that each argument crosses the pipe
    // whole, with no splitting or loss of characters on the way.
    const SecondStart start{{"C:\\Program Files\\Solvane\\solvane.exe", "solvane://anmeldung?cockpit=x&code=ü"},
                            "C:\\Users\\test",
                            ""};
    // The mutex belongs to the thread that took it; another thread is a second start.
    auto second = std::async(std::launch::async, [&] { return acquire_single_instance(identifier, start, 5s); });
    auto accepted = server.accept_one(5s);
    // A failure here returns from the test, and the destructor of the std::async future then still
    // waits for the second start's thread to end.
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->second.args, start.args);
    EXPECT_EQ(accepted->second.working_directory, start.working_directory);
    // The second start waits for the answer: it has not ended before the acknowledgement.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    // The accepted connection is moved into the call, so everything the test wants to see while
    // the second start still waits has to be checked before this line.
    InstanceServer::acknowledge(std::move(accepted->first));
    EXPECT_TRUE(std::holds_alternative<HandedOver>(second.get()));

    // And the next one, on a fresh pipe instance.
    auto third = std::async(std::launch::async, [&] { return acquire_single_instance(identifier, {{"solvane.exe"}, "", ""}, 5s); });
    auto again = server.accept_one(5s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->second.args, std::vector<std::string>{"solvane.exe"});
    InstanceServer::acknowledge(std::move(again->first));
    EXPECT_TRUE(std::holds_alternative<HandedOver>(third.get()));
}

TEST(WindowsSingleInstance, NamesArePerUserAndSession)
{
    const auto names = instance_names("com.solvane.desktop");
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->mutex.starts_with(L"Local\\com.solvane.desktop-S-1-5-")) << narrow(names->mutex);
    EXPECT_TRUE(names->pipe.starts_with(L"\\\\.\\pipe\\com.solvane.desktop-S-1-5-")) << narrow(names->pipe);
}

TEST(WindowsSingleInstance, ThePipeAdmitsOnlyTheCurrentUser)
{
    const std::string identifier = unique_identifier();
    auto first = acquire_single_instance(identifier, {});
    ASSERT_TRUE(std::holds_alternative<InstanceServer>(first));
    const auto names = instance_names(identifier);
    // READ_CONTROL is the right to read the security descriptor and nothing more, so this client
    // neither sends nor receives a byte.
    UniqueHandle client(CreateFileW(names->pipe.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The returned dacl points into the descriptor's memory. Only the descriptor is freed, and
    // only after the last look at the entry.
    ASSERT_EQ(GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null DACL would mean full access for everyone, so it is ruled out before the entries are
    // counted.
    ASSERT_NE(dacl, nullptr);
    // A DACL grants only what its entries allow, so a single allowing entry for this user shuts
    // out other accounts without a denying entry.
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    // The SID lies inside the entry itself, beginning at SidStart, which is why the address of
    // that field is what gets compared below.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // TOKEN_USER and the SID it points to share this buffer. On 64-bit Windows that is 16 bytes
    // plus at most 68 for a SID, well below 256.
    BYTE buffer[256];
    DWORD size = sizeof buffer;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, size, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
    LocalFree(descriptor);
}

TEST(WindowsSingleInstance, APipeMadeByAnotherFirstIsRefused)
{
    // Someone created the pipe name before the program: FILE_FLAG_FIRST_PIPE_INSTANCE refuses
    // to join it, so the program never serves (or reads from) a pipe it does not own.
    const std::string identifier = unique_identifier();
    const auto names = instance_names(identifier);
    // The limit of 4 instances leaves room for another one, so a refusal below cannot come from
    // the name having run out of instances.
    UniqueHandle squatter(CreateNamedPipeW(names->pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512, 512, 0,
                                           nullptr));
    ASSERT_TRUE(squatter);
    auto first = acquire_single_instance(identifier, {}, 200ms);
    // Wine's ntdll exports wine_get_version and the one of Windows does not. The test is skipped
    // only if the expected failure is also missing, so a Wine that does refuse the pipe still goes
    // through the check.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr && !std::holds_alternative<InstanceFailure>(first))
        GTEST_SKIP() << "Wine 8 does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE; Windows refuses the pipe here";
    EXPECT_TRUE(std::holds_alternative<InstanceFailure>(first));
}

TEST(WindowsSingleInstance, AMessageItWillNotTakeIsAnsweredWithARefusal)
{
    struct Case { std::string bytes; std::string_view why; };
    // A message begins with its length in four bytes, highest first. The first case announces 5
    // and sends the 5 letters, so its framing is right and only its content is wrong. The second
    // announces 0x00010001, which is 65537 and one more than 64 KiB, but sends just 100 bytes. The
    // explicit sizes 9 and 4 are needed because the zero bytes would otherwise end the strings.
    const Case cases[] = {
        {std::string("\x00\x00\x00\x05hallo", 9), "not a second start"},
        {std::string("\x00\x01\x00\x01", 4) + std::string(100, 'x'), "a length over the limit, refused unread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string identifier = unique_identifier();
        auto first = acquire_single_instance(identifier, {});
        ASSERT_TRUE(std::holds_alternative<InstanceServer>(first));
        const auto names = instance_names(identifier);
        // The client needs its own thread because accept_one blocks this one. A raw pipe client is
        // used since acquire_single_instance would not send such bytes.
        auto reply = std::async(std::launch::async, [&] {
            UniqueHandle pipe(
                CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            DWORD done = 0;
            WriteFile(pipe.get(), c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &done, nullptr);
            char answer = 0;
            // The question mark stands for no answer at all, so a dropped connection cannot pass
            // for the refusal, which is the character '0'.
            return ReadFile(pipe.get(), &answer, 1, &done, nullptr) && done == 1 ? answer : '?';
        });
        EXPECT_FALSE(std::get<InstanceServer>(first).accept_one(5s));
        EXPECT_EQ(reply.get(), '0');
        EXPECT_FALSE(std::get<InstanceServer>(first).accept_one(50ms)) << "nothing waits: times out";
    }
}

TEST(WindowsSingleInstance, ASecondStartOverTheLimitsEndsWithoutHandingOver)
{
    struct Case { SecondStart start; std::string_view why; };
    // The first case exceeds the count by one. In the second, one argument alone fills the whole
    // message size, so the program name beside it already puts the message over.
    const Case cases[] = {
        {{std::vector<std::string>(MAX_ARGUMENTS + 1, "x"), "", ""}, "one argument too many"},
        {{{"solvane.exe", std::string(MAX_MESSAGE_BYTES, 'a')}, "", ""}, "a message over 64 KiB"},
    };
    const std::string identifier = unique_identifier();
    auto first = acquire_single_instance(identifier, {});
    ASSERT_TRUE(std::holds_alternative<InstanceServer>(first));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto second = std::async(std::launch::async, [&] { return acquire_single_instance(identifier, c.start, 5s); });
        // Nobody calls accept_one in this loop. A start that waited for an answer would use up its
        // 5 seconds, so being ready within 3 shows that it gave up by itself.
        ASSERT_EQ(second.wait_for(3s), std::future_status::ready) << "it does not wait for an answer";
        const auto result = second.get();
        ASSERT_TRUE(std::holds_alternative<InstanceFailure>(result));
        EXPECT_EQ(std::get<InstanceFailure>(result).error, InstanceError::Refused);
    }
    // The limits themselves still pass.
    auto at_limit = std::async(std::launch::async, [&] {
        return acquire_single_instance(identifier, {std::vector<std::string>(MAX_ARGUMENTS, "x"), "", ""}, 5s);
    });
    auto accepted = std::get<InstanceServer>(first).accept_one(5s);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->second.args.size(), MAX_ARGUMENTS);
    InstanceServer::acknowledge(std::move(accepted->first));
    EXPECT_TRUE(std::holds_alternative<HandedOver>(at_limit.get()));
}

TEST(WindowsSingleInstance, TwoProcessesStartingAtOnceLeaveOneRunningCopy)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto helper = std::filesystem::path(self).parent_path() / L"instance_helper.exe";
    const std::wstring identifier = widen(unique_identifier());
    std::vector<PROCESS_INFORMATION> processes(2);
    // Both processes are created before either is waited for, so that they really compete for the
    // name.
    for (auto& process : processes) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into its command line, so each process gets a fresh, writable
        // string. The quotes keep a path with spaces together as one argument.
        std::wstring command = L"\"" + helper.wstring() + L"\" " + identifier;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
    }
    // Which process wins is open, so the codes are compared without regard to order. A multiset
    // also keeps two equal codes, so two running copies show up as 10, 10.
    std::multiset<DWORD> codes;
    for (auto& process : processes) {
        // A helper still running after 30 seconds reports STILL_ACTIVE, 259, as its code, so the
        // comparison at the end fails as well.
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 30'000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        codes.insert(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // 10: became the running copy and received the other's arguments; 20: handed over.
    EXPECT_EQ(codes, (std::multiset<DWORD>{10, 20}));
}

}  // namespace
}  // namespace solvane::windows
