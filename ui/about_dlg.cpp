/*
 * Builds the about box at the fixed size of its dialog template, converting every template
 * position from dialog units to pixels of the font actually obtained. The constructor places the
 * program icon, a plain-text version label, a default OK button and a read-only wrapping text
 * field that shows AboutText with its CR LF breaks turned into LF. An event filter on the text
 * field takes Enter, so the default button cannot close the box while the text has focus. Focus
 * starts on OK, and Tab moves it to the text.
 */
#include "about_dlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "app_icon.h"
#include "dialog_units.h"
#include "parampoll_version.h"
#include "resource.h"

namespace {

// The box's size in dialog units, converted once in the constructor: with baseX 6, the width
// becomes (217*6+2)/4 = 326 px.
constexpr int kWidthDu = 217;
constexpr int kHeightDu = 231;

}  // namespace

QString CAboutDlg::AboutText() {
  return QStringLiteral(
      "Программа опроса одного параметра по протоколу приборов КАЛДОРИН. "
      "\r\n\r\n"
      " Формат протокола обмена и перечень параметров приведены в документе "
      "\"Приборы КАЛДОРИН. Протокол обмена. Руководство программиста\", который входит "
      "в комплект эксплуатационной документации и поставляется вместе с прибором."
      "\r\n\r\n"
      " Для проверки можно использовать параметры сигнатуры прибора: Z=0, R=0. "
      "Формат данных данного параметра - строка ASCII."
      "\r\n\r\n"
      " Для подключения прибора к компьютеру применяется трехпроводной кабель. "
      "Для 9-pin разъемов следует соединить выводы 2-3, 3-2, 5-5 на разъемах, а также "
      "установить перемычки 4-6 и 7-8 на разъеме, подключаемом к компьютеру.");
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  // The font must be set before FromFont reads font(), so the units, the fixed size and every
  // control rectangle all come from the font that was actually resolved.
  setFont(DialogFont());
  const DialogUnits units = DialogUnits::FromFont(font());
  setWindowTitle(QStringLiteral("О программе"));
  setFixedSize(units.X(kWidthDu), units.Y(kHeightDu));

  // An icon control takes the size of its icon, whatever size the template gives it.
  const QPixmap picture(QStringLiteral(":/icons/parampoll-32.xpm"));
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(picture);
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Only the top-left corner comes from the template; the pixmap's own size replaces the converted
  // 18x20 units.
  icon->setGeometry(QRect(units.Rect(11, 17, 18, 20).topLeft(), picture.size()));
  setWindowIcon(ApplicationIcon());

  // Plain text: an ampersand shows as itself.
  auto* version =
      new QLabel(QStringLiteral("Опрос одного параметра прибора V " PARAMPOLL_VERSION), this);
  version->setObjectName(QStringLiteral("version"));
  version->setTextFormat(Qt::PlainText);
  version->setGeometry(units.Rect(40, 27, 170, 8));

  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_ok->setObjectName(QStringLiteral("IDOK"));
  // As the default button, OK takes Enter from anywhere in the dialog except the text field, whose
  // Enter eventFilter consumes.
  m_ok->setDefault(true);
  m_ok->setGeometry(units.Rect(178, 7, 32, 14));
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

  m_text = new QPlainTextEdit(this);
  m_text->setObjectName(QStringLiteral("IDC_ABOUT_TEXT"));
  m_text->setReadOnly(true);
  // The text is read-only but can be selected by mouse or keyboard, so it can be copied;
  // StrongFocus lets Tab or a click give it the focus that keyboard selection needs.
  m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_text->setFocusPolicy(Qt::StrongFocus);
  m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // With the vertical bar always shown and the horizontal one never shown, lines wrap at a
  // constant width and never scroll sideways.
  m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_text->setGeometry(units.Rect(7, 45, 203, 179));
  // The text control shows line breaks as LF only.
  m_text->setPlainText(AboutText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  m_text->installEventFilter(this);

  // OK takes the first focus, so Enter closes the box at once; Tab then moves to the text.
  setTabOrder(m_ok, m_text);
  m_ok->setFocus(Qt::OtherFocusReason);
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event) {
  // The text keeps Enter for itself: it must not close the box through the default button.
  if (watched == m_text && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Returning true consumes the key before the dialog's default-button handling can accept.
    // Other keys and other watched objects pass on to the base filter.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QDialog::eventFilter(watched, event);
}
