// The run record's document, which a job hands to the pipeline's last job: what a summary row
// needs comes back as it went.
#include "presentation/run_record.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

TEST(RunRecordDocument, ARestoredStepAndASlotWaitTravel) {
  const struct {
    std::optional<Seconds> cacheSaved;
    Seconds slotWaited;
  } cases[] = {
      {std::nullopt, Seconds(0)},
      {Seconds(1.25), Seconds(0)},
      {Seconds(0), Seconds(0.5)},
      {Seconds(3600), Seconds(2.000001)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slotWaited.count());
    TravelledRecord travelled;
    travelled.place = {"lint", "runner-1"};
    AdapterLife life;
    life.name = "lint";
    life.status = std::string(common::kStatusDone);
    life.cacheSaved = c.cacheSaved;
    life.slotWaited = c.slotWaited;
    travelled.record.adapters.push_back(life);
    auto back = ReadRunRecordDocument(RunRecordDocument(travelled));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    ASSERT_EQ(back->record.adapters.size(), 1u);
    const AdapterLife& read = back->record.adapters[0];
    EXPECT_EQ(read.Cached(), c.cacheSaved.has_value());
    ASSERT_EQ(read.cacheSaved.has_value(), c.cacheSaved.has_value());
    if (c.cacheSaved) {
      EXPECT_NEAR(read.cacheSaved->count(), c.cacheSaved->count(), 1e-6);
    }
    EXPECT_NEAR(read.slotWaited.count(), c.slotWaited.count(), 1e-6);
    EXPECT_EQ(read.job, "lint");
  }
}

}  // namespace
}  // namespace bridge
