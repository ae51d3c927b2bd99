// The windows' small controls and the image and toolbar additions, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QToolBar>

#include "app/ui/controls/CheckButton.h"
#include "app/ui/controls/KQButtonCell.h"
#include "app/ui/controls/KQCenterImageAttachmentCell.h"
#include "app/ui/controls/KQTextView.h"
#include "app/ui/controls/KQToolbarAdditions.h"
#include "app/ui/controls/NSButtonCustom.h"

namespace {

class CustomControls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "CustomControlsTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    static QImage image(int w, int h) {
        QImage i(w, h, QImage::Format_ARGB32);
        i.fill(Qt::red);
        return i;
    }
};

struct Recorder : KQTextViewDelegate {
    std::vector<std::string> calls;
    void select(KQTextView*) override { calls.push_back("select"); }
    void doubleClick(KQTextView*) override { calls.push_back("doubleClick"); }
};

// The colour the button draws its title in.
QColor shownTitleColor(const QPushButton& button) { return button.palette().color(QPalette::ButtonText); }

// The size of the picture the box shows next to its title (empty for the standard box).
QSize shownImageSize(const QCheckBox& box) {
    if (box.icon().isNull()) return {};
    const QList<QSize> sizes = box.icon().availableSizes();
    return sizes.size() == 1 && sizes.front() == box.iconSize() ? sizes.front() : QSize(0, 0);
}

void send(QWidget* w, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

TEST_F(CustomControls, ScalingKeepsOrMovesTheName) {
    KQNamedImage same{image(10, 10), "badge_new"};
    KQNamedImage r = KQImageAdditions::scalingToSize(same, QSize(10, 10));
    EXPECT_EQ(r.name, "badge_new");
    EXPECT_EQ(same.name, "badge_new");
    KQNamedImage other = KQImageAdditions::scalingToSize(same, QSize(20, 5));
    EXPECT_EQ(other.image.size(), QSize(20, 5));
    EXPECT_EQ(other.name, "badge_new");
    EXPECT_TRUE(same.name.isEmpty());
}

TEST_F(CustomControls, InlineImagesFitTheFont) {
    QFont font;
    font.setPointSizeF(12);
    struct Case {
        QSize in, out;
    };
    for (const Case& c : {Case{{30, 20}, {24, 16}}, Case{{16, 16}, {16, 16}}, Case{{8, 10}, {8, 10}}}) {
        auto cell = KQAttributedStringAdditions::initWithImage({image(c.in.width(), c.in.height()), "x"}, font);
        EXPECT_EQ(cell.image().image.size(), c.out) << c.in.height();
    }
    const QRectF frame = KQCenterImageAttachmentCell::cellFrameForLine(20, QRectF(3, 0, 16, 16));
    EXPECT_DOUBLE_EQ(frame.top(), (16.0 - 16.0) * 0.5 - 2.5);
    EXPECT_DOUBLE_EQ(frame.left(), 3);
    EXPECT_DOUBLE_EQ(frame.height(), 16);
}

TEST_F(CustomControls, ButtonTitleColourFollowsTheMouse) {
    KQButtonCell button("Go");
    button.resize(80, 24);
    button.setTitleColor(Qt::black);
    button.setMouseOverTitleColor(Qt::blue);  // the mouse is outside: no change
    EXPECT_EQ(shownTitleColor(button), QColor(Qt::black));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(shownTitleColor(button), QColor(Qt::blue));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(shownTitleColor(button), QColor(Qt::black));
    send(&button, QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(shownTitleColor(button), QColor(Qt::blue));
    send(&button, QEvent::MouseButtonRelease, {200, 200});  // released outside
    EXPECT_EQ(shownTitleColor(button), QColor(Qt::black));
}

TEST_F(CustomControls, CheckButtonImagesPerState) {
    const auto images = [](const QString& name) {
        QImage i(14, 14, QImage::Format_ARGB32);
        i.fill(name == "check_box_dash" ? Qt::gray : Qt::white);
        return i;
    };
    CheckButton box("Folder", images);
    EXPECT_EQ(box.extraPadding(), 4);
    box.setState(-1);
    EXPECT_EQ(box.imageNameForState(box.state()), "check_box_dash");
    EXPECT_EQ(shownImageSize(box), QSize(18, 14));
    CheckButton tight("Folder", images, 0);
    tight.setState(-1);
    EXPECT_EQ(shownImageSize(tight), QSize(14, 14));
    box.click();
    EXPECT_EQ(box.state(), 1);
    EXPECT_EQ(box.imageNameForState(2), "");
    // Without images the standard box is drawn.
    CheckButton plain("Folder");
    EXPECT_FALSE(shownImageSize(plain).isValid());
}

TEST_F(CustomControls, TextViewReportsClicksAndPaddedButtonsAreWider) {
    KQTextView view;
    Recorder r;
    view.setSelectDelegate(&r);
    view.resize(100, 40);
    send(view.viewport(), QEvent::MouseButtonPress, {5, 5});
    send(view.viewport(), QEvent::MouseButtonDblClick, {5, 5});
    EXPECT_EQ(r.calls, (std::vector<std::string>{"select", "doubleClick"}));
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);

    QPushButton plain("Sign out");
    NSButtonCustom padded("Sign out");
    padded.setHorizontalPadding(20);
    EXPECT_EQ(padded.sizeHint().width(), plain.sizeHint().width() + 20);
    EXPECT_EQ(padded.sizeHint().height(), plain.sizeHint().height());
}

TEST_F(CustomControls, ToolbarItemByIdentifier) {
    QToolBar bar;
    bar.addAction("General")->setObjectName("general");
    auto* first = bar.addAction("Sync");
    first->setObjectName("syncSetting");
    bar.addAction("Sync again")->setObjectName("syncSetting");
    EXPECT_EQ(KQToolbarAdditions::itemForItemIdentifier(&bar, "syncSetting"), first);
    EXPECT_EQ(KQToolbarAdditions::itemForItemIdentifier(&bar, "faq"), nullptr);
    EXPECT_EQ(KQToolbarAdditions::itemForItemIdentifier(nullptr, "faq"), nullptr);
}
