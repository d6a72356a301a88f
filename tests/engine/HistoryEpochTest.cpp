// Which history a write belongs to, around Delete All Data.
#include "engine/HistoryEpoch.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace pastframe;

namespace {

// A write of the deleted history is refused; a write of the new one waits for the deletion and
// then goes on, whether the deletion ran, failed or was given up (the store could not be asked).
TEST(HistoryEpoch, TheNewHistoryIsWrittenAfterTheDeletionHoweverItEnded) {
    enum class End { ran, failed, givenUp };
    for (const End end : {End::ran, End::failed, End::givenUp}) {
        SCOPED_TRACE(int(end));
        HistoryEpoch epoch;
        const HistoryEpoch::Number deleted = epoch.current();
        std::shared_ptr<HistoryEpoch::Clearing> clearing = epoch.beginClearing();
        const HistoryEpoch::Number fresh = epoch.current();
        ASSERT_NE(fresh, deleted);
        EXPECT_FALSE(epoch.write(deleted, [] { ADD_FAILURE() << "a write of the deleted history ran"; }));

        std::mutex mutex;
        std::vector<const char*> order;
        const auto note = [&](const char* what) {
            std::lock_guard lock(mutex);
            order.push_back(what);
        };
        std::thread writer([&] { EXPECT_TRUE(epoch.write(fresh, [&] { note("write"); })); });
        switch (end) {
        case End::ran:
            clearing->erase([&] { note("erase"); });
            break;
        case End::failed: {
            const auto failing = [&] {
                note("erase");
                throw std::runtime_error("read-only");
            };
            EXPECT_THROW(clearing->erase(failing), std::runtime_error);
            break;
        }
        case End::givenUp:
            clearing.reset();
            break;
        }
        writer.join();
        if (end == End::givenUp)
            EXPECT_EQ(order, std::vector<const char*>{"write"});
        else
            EXPECT_EQ(order, (std::vector<const char*>{"erase", "write"})) << "the deletion took the new history";
    }
}

} // namespace
