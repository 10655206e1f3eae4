#include "app/early_info.h"

#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/commands.h"
#include "app/event_log.h"
#include "app/notifications.h"
#include "app/settings.h"
#include "core/address.h"
#include "core/version.h"

namespace solvane {

EarlyInfo::EarlyInfo(Url address, Now now) : address_(std::move(address)), now_(std::move(now)) {}

std::shared_ptr<EarlyInfo> EarlyInfo::start(std::string_view stored_text, Fetch fetch, Now now)
{
    return start_with(stored_text, std::move(fetch), std::move(now), [](std::function<void()> job) {
        std::thread(std::move(job)).detach();
    });
}

std::shared_ptr<EarlyInfo> EarlyInfo::start_with(std::string_view stored_text, Fetch fetch, Now now,
                                                 const std::function<void(std::function<void()>)>& run)
{
    auto parsed = parse_address(stored_text);
    if (!parsed) return nullptr;
    auto early = std::make_shared<EarlyInfo>(parsed->address, std::move(now));
    try {
        // The thread holds the record, so an answer arriving after the run has let go of it lands safely.
        run([early, fetch = std::move(fetch)] {
            InfoAnswer answer = unexpected(InfoError::NoConnection);
            try {
                answer = fetch(early->address_);
            } catch (...) {
            }
            early->answer(std::move(answer));
        });
    } catch (const std::system_error&) {
        return nullptr;  // no thread: the first resume asks for itself
    }
    return early;
}

void EarlyInfo::answer(InfoAnswer answer)
{
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        answered_at_ = now_();
    }
    answered_.notify_all();
}

bool EarlyInfo::usable_locked(const Url& address) const
{
    return !taken_ && address == address_ && answer_ && now_() - answered_at_ <= MAX_AGE;
}

std::optional<InfoAnswer> EarlyInfo::take_for_resume(const Url& address)
{
    std::unique_lock lock(mutex_);
    if (taken_) return std::nullopt;
    if (address != address_) {
        taken_ = true;  // the first resume asks for another cockpit: this answer serves nobody
        return std::nullopt;
    }
    // The request bounds its own time; waiting here is never longer than asking anew.
    answered_.wait(lock, [this] { return answer_.has_value(); });
    const bool usable = usable_locked(address);
    taken_ = true;
    if (!usable) return std::nullopt;
    return *answer_;
}

std::optional<DesktopInfo> EarlyInfo::take_if_it_opens(const Url& address, std::chrono::milliseconds patience)
{
    std::unique_lock lock(mutex_);
    if (patience.count() > 0 && !taken_) answered_.wait_for(lock, patience, [this] { return answer_.has_value(); });
    if (!usable_locked(address) || !*answer_ || required_update_message(**answer_)) return std::nullopt;
    taken_ = true;
    return **answer_;
}

bool open_stored_cockpit_early(App& app)
{
    if (!app.early_info) return false;
    // The cockpit this start opens: the stored one, or the administrator's preset.
    const auto plan = plan_start(app);
    if (!plan.address) return false;
    const Url& address = *plan.address;
    const auto info = app.early_info->take_if_it_opens(address, EARLY_OPEN_PATIENCE);
    if (!info) return false;
    if (plan.adopt) adopt_preset(app, address);
    app.opening_line = "Cockpit " + log_form(address) + " wird geöffnet";
    remember_business(app, address, info->brand_name);
    const Url target = plan.link ? *plan.link : cockpit_start_url(address, info->cockpit_path);
    return open_cockpit(app, address, info->identity_origins, target).has_value();
}

}  // namespace solvane
