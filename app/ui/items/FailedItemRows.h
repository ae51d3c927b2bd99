#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/KQFailItemInfo.h"

// The rows of the failed-items window and its selection: built once from the stored failures,
// sorted by code, items below a failed same-name folder left out, help links by code.
class FailedItemRows {
public:
    struct Row {
        std::string lastTime;
        std::string localPath;
        std::optional<std::string> errorCode;  // the readable reason
        std::optional<std::string> viewDetail;
        std::optional<std::string> link;
    };
    using RowPtr = std::shared_ptr<const Row>;

    static constexpr int kKeyDown = 125;
    static constexpr int kKeyUp = 126;
    static constexpr const char* kPolicyUrl = "https://help.plexodrive.example/sync/failures";

    // The help page of a failure code; none for codes without one.
    static std::optional<std::string> getLinkFromCode(int64_t code, int64_t syncJob);
    static std::string timeText(double secondsSince1970);
    // Appends the rows of the items (in code order, code-21 items below a code-3 folder left out).
    void load(std::vector<KQFailItemInfo> items);

    const std::vector<RowPtr>& rows() const { return rows_; }
    void clearRows() { rows_.clear(); }
    int64_t selectRow() const { return selectRow_; }
    const RowPtr& selectValue() const { return selectValue_; }
    // A click on a row (or no row: -1 clears the selection).
    void select(int64_t row);
    // An arrow key; answers the rows to redraw.
    std::vector<int64_t> keyDown(int keyCode);

private:
    std::vector<RowPtr> rows_;
    int64_t selectRow_ = -1;
    RowPtr selectValue_;
};
