/*
 * Turns stored failures into display rows and tracks which row is selected. load sorts the
 * failures by code, drops some and appends the rest to rows_. The selection is held twice, as an
 * index and as a pointer to the row; keyDown trusts the pointer and works the index out again from
 * it, so the index may run past an end between two keys.
 */
#include "app/ui/items/FailedItemRows.h"

#include <algorithm>

#include "app/ui/notices/LocalizedFormat.h"
#include "platform/foundation/Date.h"
#include "platform/text/Normalization.h"

std::optional<std::string> FailedItemRows::getLinkFromCode(int64_t code, int64_t /*syncJob*/) {
    switch (code) {
    case 17: case 22: case 110: return std::string("https://help.plexodrive.example/sync/path-too-long");
    case 18: case 34: return std::string("https://help.plexodrive.example/sync/cannot-upload");
    case 35: return std::string("https://help.plexodrive.example/sync/disk-space");
    case 43: return std::string("https://help.plexodrive.example/sync/folder-content");
    case 101: return std::string("https://help.plexodrive.example/sync/cannot-connect");
    default: return std::nullopt;
    }
}

std::string FailedItemRows::timeText(double seconds) {
    return platform::Date(seconds).format("yyyy.MM.dd HH:mm:ss", "", "en_US");
}

void FailedItemRows::load(std::vector<KQFailItemInfo> items) {
    // Equal codes keep no defined order; a stable sort is one of the allowed orders.
    std::stable_sort(items.begin(), items.end(),
                     [](const KQFailItemInfo& a, const KQFailItemInfo& b) { return a.errCode() < b.errCode(); });
    std::vector<std::string> sameNameFolders;
    // One pass is enough because of the sort: each code 3 folder is collected before the first
    // code 21 item is tested.
    for (const auto& item : items) {
        const std::string server = item.serverPath().value_or("");
        if (item.errCode() == 3) sameNameFolders.push_back(server);
        if (item.errCode() == 21) {
            // Both sides are brought to NFD, so that a name with a composed accent matches the
            // same name stored decomposed.
            const std::string path = platform::Normalization::nfd(server);
            bool below = false;
            for (std::string folder : sameNameFolders) {
                if (!folder.empty() && folder.back() == '/') folder.pop_back();
                folder = platform::Normalization::nfd(folder);
                // The added slash keeps the match to whole names: folder "/a" covers "/a" and
                // "/a/x" but not "/ab".
                if (path == folder || path.rfind(folder + "/", 0) == 0) below = true;
            }
            if (below) continue;
        }
        // The row ends at the first missing value.
        Row row;
        row.lastTime = timeText(item.lastTime());
        row.localPath = item.getKeyPath().value_or("");
        row.errorCode = KQFailItemInfo::getMsgFromCode(item.errCode(), item.syncNo());
        if (row.errorCode) {
            // viewDetail and link are set together, so a row with a link has the text to show for
            // it.
            if (auto link = getLinkFromCode(item.errCode(), item.syncNo())) {
                row.viewDetail = localizedText("view_detail");
                row.link = link;
            }
        }
        rows_.push_back(std::make_shared<const Row>(std::move(row)));
    }
}

void FailedItemRows::select(int64_t row) {
    if (row < 0 || row >= static_cast<int64_t>(rows_.size())) {
        selectRow_ = -1;
        selectValue_.reset();
        return;
    }
    selectRow_ = row;
    selectValue_ = rows_[static_cast<size_t>(row)];
}

std::vector<int64_t> FailedItemRows::keyDown(int keyCode) {
    const int64_t count = static_cast<int64_t>(rows_.size());
    if (count == 0) return {};
    if (selectValue_) {
        auto it = std::find(rows_.begin(), rows_.end(), selectValue_);
        selectRow_ = it - rows_.begin();
    }
    std::vector<int64_t> redraw;
    // As unsigned, the -1 of no selection becomes a huge number and fails this test, so arrow keys
    // do nothing until a row is selected.
    if (static_cast<uint64_t>(selectRow_) < static_cast<uint64_t>(count)) {
        const int64_t previous = selectRow_;
        if (keyCode == kKeyDown) ++selectRow_;
        else if (keyCode == kKeyUp) --selectRow_;
        // Past an end the pointer stays: with 3 rows and row 2 selected, Down makes the index 3,
        // redraws nothing, and the next key starts from 2 again.
        if (selectRow_ >= 0 && selectRow_ <= count - 1) {
            selectValue_ = rows_[static_cast<size_t>(selectRow_)];
            redraw = {previous, selectRow_};
        }
    }
    return redraw;
}
