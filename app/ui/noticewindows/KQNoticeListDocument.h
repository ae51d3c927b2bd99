#pragma once

#include <optional>
#include <vector>

#include "app/api/KQNoticeModel.h"
#include "app/ui/items/ClosingWindow.h"

class QLabel;
class QListWidget;
class KQNoticeDetailDocument;

// One row of the notice list: "[kind] title", its start date and the "new" mark.
class KQNoticeTableCellView : public QWidget {
public:
    explicit KQNoticeTableCellView(QWidget* parent = nullptr);
    void bind(const KQNoticeModel& notice);
    static std::string titleText(const KQNoticeModel& notice);
    static std::string dateText(const KQNoticeModel& notice);
    QLabel* titleLabel() const { return title_; }
    QLabel* dateLabel() const { return date_; }
    QLabel* badgeView() const { return badge_; }
    bool mouseEnterd() const { return mouseEntered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* date_;
    QLabel* badge_;
    bool mouseEntered_ = false;
};

// Every current notice with its kind, title and start date; the unread ones marked.
class KQNoticeListDocument : public ClosingWindow {
public:
    static constexpr const char* kDocumentType = "KQNoticeListDocumentType";
    static constexpr int kRowHeight = 38;

    KQNoticeListDocument();
    // Asks the notice manager for the notices as signed in.
    void requestNoticeList();
    void setNoticeList(const std::vector<KQNoticeModel>& list);
    void reloadList(const std::vector<KQNoticeModel>& list, const std::optional<KQNoticeModel>& latestUpdateNotice);
    void tableViewCellSelected(int row);
    const std::vector<KQNoticeModel>& noticeList() const { return noticeList_; }
    const std::optional<KQNoticeModel>& updateNotice() const { return updateNotice_; }
    QListWidget* tableView() const { return table_; }
    QLabel* emptyLabel() const { return empty_; }
    KQNoticeTableCellView* cell(int row) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<KQNoticeModel> noticeList_;
    std::optional<KQNoticeModel> updateNotice_;
    QListWidget* table_;
    QLabel* empty_;
    bool childOpened_ = false;
};
