#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QLabel;
class QListWidget;

// One entry of the preferences side list.
struct KQSetSelectOption {
    int64_t type = 0;
    std::string title;  // localisation key
    static KQSetSelectOption selectOption(int64_t type, std::string title) { return {type, std::move(title)}; }
};

// The left column of the preferences window: the pages the user may open, 47-point rows, the
// chosen one drawn blue on white while the style is 1, and the help entry pinned at the bottom.
class KQSetSelectView : public QWidget {
public:
    static constexpr int kWidth = 155, kRowHeight = 47, kFooterHeight = 60;
    static constexpr int kHelpType = 4;
    using SelectBlock = std::function<void(int64_t type)>;

    // Every page for a signed-in user, else the information page alone.
    static std::vector<KQSetSelectOption> optionsFor(bool signedIn);

    KQSetSelectView(int height, bool signedIn, SelectBlock selectAction, QWidget* parent = nullptr);

    const std::vector<KQSetSelectOption>& options() const { return options_; }
    int64_t selectRow() const { return selectRow_; }
    void setSelectRow(int64_t row);
    int64_t style() const { return style_; }
    void setStyle(int64_t style);
    int64_t lastType() const { return lastType_; }
    void setLastType(int64_t type) { lastType_ = type; }
    void didSelectType(int64_t type);
    QWidget* footerView() const { return footer_; }
    QListWidget* tableView() const { return table_; }

protected:
    void mousePressEvent(class QMouseEvent* event) override;

private:
    void redraw();

    std::vector<KQSetSelectOption> options_;
    int64_t selectRow_ = 0, style_ = 1, lastType_ = 0;
    SelectBlock selectBlock_;
    QListWidget* table_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* footerTitle_ = nullptr;
    bool reloading_ = false;
};
