#pragma once

#include "app/ui/items/ClosingWindow.h"
#include "app/ui/items/FailedItemRows.h"

class QLabel;
class QPushButton;
class QTableWidget;

// The failed-items window: when, which item, why, and a help link for some reasons; Delete all
// lets every listed item wait for a retry.
class KQFailedItemsDocument : public ClosingWindow {
public:
    static constexpr const char* kDocumentType = "KQFailedItemsDocumentType";
    static constexpr const char* kSyncFailedNotification = "KQSyncFailedNotification";
    static constexpr int kRowHeight = 20;

    KQFailedItemsDocument();
    // Reads the stored failures (once per window).
    void getFailItems();
    void clear(bool fromButton);
    void showPolicy(bool fromButton);
    // A click on a text cell; a click outside every row clears the selection.
    void select(int row);
    void doubleClick(int row);
    void keyDown(int keyCode);

    const FailedItemRows& rows() const { return rows_; }
    bool hasRows() const { return rowsLoaded_; }
    QTableWidget* tableView() const { return table_; }
    QLabel* windowTitleLabel() const { return titleLabel_; }
    QLabel* textDescription() const { return description_; }
    QLabel* placeholderField() const { return placeholder_; }
    QPushButton* deleteAllButton() const { return deleteAll_; }
    QPushButton* policyButton() const { return policy_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void configLanguage();
    void reloadTable();
    void drawRow(int row);
    FailedItemRows rows_;
    bool rowsLoaded_ = false;
    QTableWidget* table_;
    QLabel* titleLabel_;
    QLabel* description_;
    QLabel* placeholder_;
    QPushButton* deleteAll_;
    QPushButton* runSync_;
    QPushButton* policy_;
};
