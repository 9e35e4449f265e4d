#pragma once
// The agent's side of parent guidance: each new message is put on screen once, as a banner with a
// button per suggested reply or, when no banner would be seen, as a short popup; the child's answer
// goes back to the daemon as "guidance_response". Every step is written to the transaction log.

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/companion_socket_client.hpp"
#include "core/em_transaction_log.hpp"
#include "core/window_access.hpp"
#include "desktop/banner_posting.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "presentation/alert_popup_presenting.hpp"

namespace norvale::agent {

// Main thread only. Message ids are compared exactly, letter case included.
class ParentGuidanceCoordinator {
public:
    // Message ids remembered as already put on screen; the oldest goes first.
    static constexpr std::size_t rememberedMessages = 200;
    static constexpr double popupSeconds = 20;

    // One answer to the daemon: calls its completion exactly once, on the main thread.
    using Send = std::function<void(const contracts::CompanionGuidanceResponse&, CompanionSocketClient::Completion)>;
    // The daemon's answer, or none when nothing was sent or the exchange failed.
    using ReplyDone = std::function<void(std::optional<contracts::CompanionPipeResponse>)>;

    // Everything given must outlive the coordinator. A popup tells where to reply the way `access`
    // opens the status window.
    ParentGuidanceCoordinator(EmTransactionLog& log, BannerPosting& banners, AlertPopupPresenting& popups, Send send,
                              WindowAccess access = WindowAccess::trayIcon);

    // The answer through `client`: "guidance_response" carrying the response, waiting 125 s, the
    // completion called on `receiver`'s thread.
    static Send socketSend(CompanionSocketClient client, QObject* receiver);

    // The guidance list of one poll response, handled in order, each message's banner awaited before
    // the next; `done` (may be empty) is called once the whole list is handled.
    void receive(std::vector<contracts::CompanionGuidanceMessage> messages, std::function<void()> done = {});

    // Sends the child's answer; `via` is "banner_action", "banner_dismiss" or "status_window". While
    // an answer to the same message is under way nothing is sent or written and `done` gets none at
    // once. `done` may be empty.
    void reply(const contracts::CompanionGuidanceResponse& response, const std::string& via, ReplyDone done = {});

    // Ids already put on screen, oldest first.
    const std::deque<std::string>& bannered() const { return bannered_; }
    // The latest copy of each remembered message.
    const std::map<std::string, contracts::CompanionGuidanceMessage>& known() const { return known_; }
    // Ids whose answer is being sent.
    const std::set<std::string>& inFlight() const { return inFlight_; }

private:
    struct Batch;
    void next(const std::shared_ptr<Batch>& batch);
    void shown(const contracts::CompanionGuidanceMessage& message, const BannerOutcome& outcome);
    void replied(const contracts::CompanionGuidanceResponse& response, const std::optional<std::string>& commandId,
                 CompanionClientResult result, const ReplyDone& done);

    EmTransactionLog& log_;
    BannerPosting& banners_;
    AlertPopupPresenting& popups_;
    Send send_;
    WindowAccess access_;
    std::deque<std::string> bannered_;
    std::map<std::string, contracts::CompanionGuidanceMessage> known_;
    std::set<std::string> inFlight_;
    // Banner and answer completions that outlive the coordinator find this gone and do nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace norvale::agent
