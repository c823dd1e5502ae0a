// The about box: the tool's title and version, and a note on the protocol, a first test
// parameter and the cable.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // The about text as one string, its paragraphs joined by CR LF CR LF.
  static QString AboutText();

  QPushButton* OkButton() const { return m_ok; }
  QPlainTextEdit* TextEdit() const { return m_text; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* m_ok = nullptr;
  QPlainTextEdit* m_text = nullptr;
};
