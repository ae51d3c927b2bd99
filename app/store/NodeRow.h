// The one mapping between a tree node and its item row: the row written of a node, and the
// facts a row records taken back into the node's database position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/store/KQFileInformationDB.h"
#include "platform/foundation/Date.h"

class KQMergeBase;

namespace NodeRow {
KQFileInformationDB rowOf(const KQMergeBase& node);
// Key, recorded size, date, lock, malware state and upload count, store state, and the file
// number when the node has none; the node then exists in the database.
void takeRow(const KQFileInformationDB& row, KQMergeBase& node);
// The same with the row's date already read (dateOf the row).
void takeRow(const KQFileInformationDB& row, KQMergeBase& node, const std::optional<platform::Date>& date);
// The recorded size (a negative one is 0) and date of a row.
uint64_t sizeOf(const KQFileInformationDB& row);
std::optional<platform::Date> dateOf(const KQFileInformationDB& row);
// A row's date text ("yyyy.MM.dd HH:mm:ss", local time).
std::optional<platform::Date> dateOf(const std::optional<std::string>& text);
}  // namespace NodeRow
