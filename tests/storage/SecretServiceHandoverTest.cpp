// Between one keyring service and the next, nothing is asked of the keyring for a moment, so that no
// call makes the bus start a keyring of its own while another takes the name over. Each change of
// the name's owner is told by two observers on their own connections, in any order between them.
#include "storage/secret/SecretServiceHandover.h"
#include "tests/support/ManualElapsedClock.h"

#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

using std::chrono::milliseconds;

TEST(SecretServiceHandover, TheGraceRunsFromTheFirstWordOfALossUntilAnotherOwnerOrItsEnd) {
    struct Told {
        milliseconds after; // since the word before
        const char* oldOwner;
        const char* newOwner;
    };
    struct Case {
        const char* name;
        std::vector<Told> told;
        milliseconds then; // since the last word
        bool pending;
    };
    const milliseconds grace = SecretServiceHandover::kGrace;
    const Case cases[] = {
        {"lost, within the grace", {{milliseconds(0), ":1.1", ""}}, grace - milliseconds(1), true},
        {"lost, the grace over", {{milliseconds(0), ":1.1", ""}}, grace, false},
        {"lost, then taken by another",
         {{milliseconds(0), ":1.1", ""}, {milliseconds(200), "", ":1.5"}},
         milliseconds(0),
         false},
        {"handed straight over", {{milliseconds(0), ":1.1", ":1.5"}}, milliseconds(0), false},
        {"the same loss told again later counts from the first word",
         {{milliseconds(0), ":1.1", ""}, {milliseconds(1000), ":1.1", ""}},
         grace - milliseconds(1000),
         false},
        {"a late word of the loss after the name was taken undoes nothing",
         {{milliseconds(0), ":1.1", ""}, {milliseconds(200), "", ":1.5"}, {milliseconds(10), ":1.1", ""}},
         milliseconds(0),
         false},
        {"the next owner lost in turn",
         {{milliseconds(0), "", ":1.5"}, {milliseconds(10), ":1.5", ""}},
         milliseconds(0),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualElapsedClock clock;
        SecretServiceHandover handover(clock);
        EXPECT_FALSE(handover.isPending()) << "nothing is held back before a loss";
        for (const Told& told : c.told) {
            clock.advance(told.after);
            handover.ownerChanged(QString::fromLatin1(told.oldOwner), QString::fromLatin1(told.newOwner));
        }
        clock.advance(c.then);
        EXPECT_EQ(handover.isPending(), c.pending);
        EXPECT_EQ(handover.remaining() > std::chrono::nanoseconds::zero(), c.pending);
    }
}

} // namespace
} // namespace pastframe::testing
