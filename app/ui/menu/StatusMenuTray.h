#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>

#include "app/ui/menu/StatusMenuModel.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidgetAction;

// The status row drawn from its model: picture or animation, title, details; a click anywhere
// runs the row's click.
class TrayStatusRowWidget : public QWidget {
public:
    TrayStatusRowWidget(KQTrayMenuSyncStatusView& row, QWidget* parent = nullptr);
    // Reads the row again.
    void refresh();
    // Wide enough for the whole title (the details elide in the middle of their path).
    QSize sizeHint() const override;
    bool titleFits() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    QFont titleFont() const;
    KQTrayMenuSyncStatusView& row_;
    QTimer frames_;
    QElapsedTimer since_;
};

// The notice item: its title followed by a blank and the unread marker, drawn like the menu's
// other items.
class TrayTextWithImageItem : public QWidget {
public:
    TrayTextWithImageItem(QMenu* menu, std::function<void()> activate);
    void setContents(const QString& text, bool marker, bool enabled);
    void setAction(QAction* action) { action_ = action; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    QSize sizeHint() const override;

private:
    QMenu* menu_;
    QAction* action_ = nullptr;
    std::function<void()> activate_;
    QString text_;
    bool marker_ = false;
    bool hover_ = false;
};

// The tray icon with the status menu, drawn from the model after every change; clicks go back
// to the model's actions.
class StatusMenuTray : public QObject {
public:
    explicit StatusMenuTray(StatusMenuModel& model);
    ~StatusMenuTray() override;

    void refresh();
    QMenu* menu() const { return menu_.get(); }
    QAction* action(int tag) const;
    // Closes the open menu.
    void cancelTracking();

private:
    StatusMenuModel& model_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::map<int, QAction*> actions_;
    QWidgetAction* rowAction_ = nullptr;
    QAction* rowSeparator_ = nullptr;
    TrayStatusRowWidget* row_ = nullptr;
    QWidgetAction* noticeAction_ = nullptr;
    TrayTextWithImageItem* notice_ = nullptr;
    std::string shownIcon_;
};
