#pragma once
// The connection slots of a local server, shared between the accounts that connect: a connection
// holds a slot from its acceptance until the server is done with it, and no account holds more than
// its share, so that one account that holds or floods connections always leaves slots for root and
// for every other account.
//
// Threads: any number of workers take and give back slots at once; one mutex guards the counts and
// is held only to change them.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>

namespace norvale::daemon {

class ConnectionSlots {
public:
    // The share of `total` slots one account may hold: a quarter of them, at least one.
    static int fairShare(int total);

    // `total` slots, at most `perAccount` of them (at least one) for any one account; a negative
    // total is taken as 0.
    ConnectionSlots(int total, int perAccount);
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // One slot held; given back once, on release() or when the holder goes.
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        void release();

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots& slots, std::optional<std::uint32_t> uid) : slots_(&slots), uid_(uid) {}

        ConnectionSlots* slots_;
        std::optional<std::uint32_t> uid_;
    };

    // Why no slot was given.
    enum class Refusal {
        allTaken,    // every slot is held
        shareTaken,  // the account holds its share
    };

    // A slot for a connection of `uid` (none when the peer could not be identified: such peers share
    // one account's share), or why there is none.
    std::expected<Slot, Refusal> tryTake(std::optional<std::uint32_t> uid);

    int total() const { return total_; }
    int perAccount() const { return perAccount_; }
    // Slots held now, by anyone.
    int inUse() const;

private:
    void giveBack(const std::optional<std::uint32_t>& uid);

    const int total_;
    const int perAccount_;
    mutable std::mutex mutex_;
    int inUse_ = 0;
    std::map<std::optional<std::uint32_t>, int> byAccount_;  // accounts holding a slot only
};

}  // namespace norvale::daemon
