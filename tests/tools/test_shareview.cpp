// sharectl's reading of a segment snapshot: only used records, names bounded to their
// field, pending messages in buffer order, liveness from the probe, and both outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ShareView.h"

namespace {

constexpr size_t kSegment = 352256;
constexpr size_t kSlot = 10500;

void U32(std::vector<uint8_t>& seg, size_t at, uint32_t v) { std::memcpy(&seg[at], &v, 4); }

void Name(std::vector<uint8_t>& seg, int slot, const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    uint16_t u = name[i];
    std::memcpy(&seg[slot * kSlot + 12 + 2 * i], &u, 2);
  }
}

TEST(ShareView, RecordsAsOperatorsSeeThem) {
  std::vector<uint8_t> seg(kSegment, 0);
  // Slot 2: program 1000, values, two pending messages in buffers 1 and 4.
  U32(seg, 2 * kSlot, 1000);
  U32(seg, 2 * kSlot + 4, 4242);
  U32(seg, 2 * kSlot + 8, static_cast<uint32_t>(-5));
  Name(seg, 2, u"ev_1000");
  U32(seg, 2 * kSlot + 176, 2);
  U32(seg, 2 * kSlot + 180 + 1 * 1032, 1000);
  U32(seg, 2 * kSlot + 180 + 1 * 1032 + 4, 55);
  U32(seg, 2 * kSlot + 180 + 4 * 1032, 1000);
  U32(seg, 2 * kSlot + 180 + 4 * 1032 + 4, 88);
  U32(seg, 2 * kSlot + 180 + 4 * 1032 + 12, 9);
  // Slot 31: a name of 80 units without its terminator, left by a careless writer, and a
  // lone surrogate.
  U32(seg, 31 * kSlot, 1099);
  Name(seg, 31, std::u16string(79, u'x') + u"\xD800");
  U32(seg, 31 * kSlot + 172, 0x00420041);  // the reserved word: no terminator there either

  std::vector<std::u16string> probed;
  auto probe = [&](const std::u16string& name) {
    probed.push_back(name);
    return name == u"ev_1000" ? sharectl::Liveness::Alive : sharectl::Liveness::Stale;
  };
  std::vector<sharectl::RecordView> records = sharectl::ReadRecords(seg.data(), seg.size(), probe);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(probed.size(), 2u);
  EXPECT_EQ(records[0].slot, 2);
  EXPECT_EQ(records[0].liveness, sharectl::Liveness::Alive);
  ASSERT_EQ(records[0].messages.size(), 2u);
  EXPECT_EQ(records[1].event.size(), 80u);
  EXPECT_EQ(records[1].liveness, sharectl::Liveness::Stale);

  const std::string text = sharectl::FormatText(records, true);
  for (const char* line : {"   2       1000        4242          -5 alive        2  ev_1000\n",
                           "                  buffer 1: 1000 55 0 0\n",
                           "                  buffer 4: 1000 88 0 9\n",
                           "  31       1099           0           0 stale        0  xxxx",
                           "x\\uD800\n", "2 records\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(sharectl::FormatText(records, false).find("buffer"), std::string::npos);
  const std::string json = sharectl::FormatJson(records, true);
  const std::string head =
            "{\"records\":[{\"slot\":2,\"id\":1000,\"value_a\":4242,\"value_b\":-5,\"event\":"
            "\"ev_1000\",\"state\":\"alive\",\"pending\":2,\"messages\":[{\"buffer\":1,\"words\":"
            "[1000,55,0,0]},{\"buffer\":4,\"words\":[1000,88,0,9]}]},{\"slot\":31,\"id\":1099,"
            "\"value_a\":0";
  EXPECT_EQ(json.substr(0, head.size()), head);
  EXPECT_NE(json.find("x\\\\uD800\",\"state\":\"stale\",\"pending\":0,\"messages\":[]}]}"),
            std::string::npos)
      << json;
}

}  // namespace
