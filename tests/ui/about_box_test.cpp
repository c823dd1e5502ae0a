// The about box, opened the ways a Linux user finds: F1 and the dialog's context menu.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "about_dlg.h"
#include "resource.h"
#include "ui_test_support.h"

namespace {

using AboutBoxTest = UiTest;

TEST_F(AboutBoxTest, F1OpensItAndEnterClosesIt) {
  CPollWindow& w = OpenWindow();
  bool seen = false;
  WhenModalAppears([&](QWidget* modal) {
    auto* about = qobject_cast<CAboutDlg*>(modal);
    ASSERT_NE(about, nullptr);
    seen = true;
    ASSERT_TRUE(WaitActive(about));
    // The focus follows the activation through the event queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == about->OkButton(); }))
        << "the OK button does not have the focus";
    PressKey(Qt::Key_Return);
    EXPECT_FALSE(about->isVisible());
  });
  w.Control(IDC_Z)->setFocus();
  PressKey(Qt::Key_F1);
  EXPECT_TRUE(seen);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Without a window manager nothing hands the activation back: do it as one would.
  ASSERT_TRUE(ShowAndActivate(&w));
  EXPECT_EQ(FocusId(), IDC_Z) << "the focus did not come back where it was";
}

// Enter belongs to the text while it has the focus; Esc closes the box.
TEST_F(AboutBoxTest, ContextMenuOpensItTextKeepsEnterEscCloses) {
  CPollWindow& w = OpenWindow();
  bool seen = false;
  WhenModalAppears([&](QWidget* modal) {
    auto* about = qobject_cast<CAboutDlg*>(modal);
    ASSERT_NE(about, nullptr);
    seen = true;
    ASSERT_TRUE(WaitActive(about));
    QPlainTextEdit* text = about->TextEdit();
    QTest::mouseClick(text->viewport(), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), text);
    PressKey(Qt::Key_Return);
    EXPECT_TRUE(about->isVisible()) << "Enter in the text closed the box";
    PressKey(Qt::Key_Escape);
    EXPECT_FALSE(about->isVisible());
  });
  ChooseFromContextMenu(&w, Utf8("&О программе..."));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(w.isVisible());
}

TEST_F(AboutBoxTest, ContextMenuMinimisesTheWindow) {
  CPollWindow& w = OpenWindow();
  ChooseFromContextMenu(&w, Utf8("Свернуть"));
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(w.isVisible());
}

// The box's contents: caption, icon, version, and a text that can be read, selected and
// copied but not changed.
TEST_F(AboutBoxTest, ContentsAndText) {
  EnsureQtApplication();
  CAboutDlg about;
  ASSERT_TRUE(ShowAndActivate(&about));
  EXPECT_EQ(about.windowTitle(), Utf8("О программе"));
  EXPECT_FALSE(about.windowIcon().isNull());
  QStringList labels;
  bool has_icon = false;
  for (QLabel* label : about.findChildren<QLabel*>()) {
    labels << label->text();
    if (label->pixmap().isNull()) continue;
    has_icon = true;
    // The icon is shown whole, whatever room the template gives it.
    EXPECT_EQ(label->pixmap().size(), QSize(32, 32));
    EXPECT_TRUE(label->contentsRect().contains(QRect(QPoint(0, 0), label->pixmap().size())))
        << label->width() << "x" << label->height();
  }
  EXPECT_TRUE(has_icon);
  EXPECT_TRUE(labels.contains(Utf8("Опрос одного параметра прибора V 1.3")));
  EXPECT_EQ(about.OkButton()->text(), QStringLiteral("OK"));
  EXPECT_TRUE(about.OkButton()->isDefault());

  const QStringList paragraphs = CAboutDlg::AboutText().split(QStringLiteral("\r\n\r\n"));
  ASSERT_EQ(paragraphs.size(), 4);
  EXPECT_EQ(paragraphs[0],
            Utf8("Программа опроса одного параметра по протоколу приборов КАЛДОРИН. "));
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(paragraphs[i].startsWith(QLatin1Char(' ')) && paragraphs[i][1] != QLatin1Char(' '))
        << i;
  }
  EXPECT_TRUE(paragraphs[2].startsWith(Utf8(" Для проверки можно использовать")));
  EXPECT_TRUE(paragraphs[3].endsWith(Utf8("подключаемом к компьютеру.")));

  QPlainTextEdit* text = about.TextEdit();
  EXPECT_EQ(text->toPlainText(), paragraphs.join(QStringLiteral("\n\n")));
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  text->setFocus();
  PressKey(Qt::Key_X);
  PressKey(Qt::Key_Delete);
  EXPECT_EQ(text->toPlainText(), paragraphs.join(QStringLiteral("\n\n")));
  PressKey(Qt::Key_A, Qt::ControlModifier);
  PressKey(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), text->toPlainText());

  about.close();
  EXPECT_FALSE(about.isVisible());
}

}  // namespace
