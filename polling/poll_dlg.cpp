#include "poll_dlg.h"

#include <langinfo.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "cp1251.h"
#include "dialog_ops.h"
#include "measurement_log.h"
#include "resource.h"
#include "value_text.h"

int g_bHeaderWritten = 0;

namespace {

const std::string& TitleText() {
  static const std::string text = Cp1251FromUtf8("Опрос параметра");
  return text;
}

const std::string& DataTypeItem(int index) {
  static const std::string items[3] = {Cp1251FromUtf8("Число (float)"),
                                       Cp1251FromUtf8("Число (KDFP)"),
                                       Cp1251FromUtf8("Строка (ASCII)")};
  return items[index];
}

// The question of an exit whose final flush failed: "<count>" and "<file>" are filled in.
std::string UnsavedLinesQuestion(size_t lines, const char* file) {
  return Cp1251FromUtf8("Строки измерений (" + std::to_string(lines) + ") не записаны в файл " +
                        file + ". Выйти без записи? Эти измерения будут потеряны.");
}

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++n;
  return n;
}

// The system's error texts follow the process locale, which a UTF-8 desktop sets; the dialog
// takes Windows-1251.
std::string CauseForDialog(const std::string& cause) {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return Cp1251FromUtf8(cause);
  return cause;
}

std::string Decimal(int v) {
  return std::to_string(v);
}

std::string LowerHex(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
  return buf;
}

// A list selection; a list without one counts as its first item.
int Selection(IDialogOps& ops, int id) {
  int sel = ops.GetCurSel(id);
  return sel < 0 ? 0 : sel;
}

}  // namespace

int ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

int FlushInterval(int nPeriod) {
  int64_t ms = 50 * static_cast<int64_t>(nPeriod) + 50;
  if (ms > INT_MAX) return INT_MAX;
  return static_cast<int>(ms);
}

CPollDlg::CPollDlg(IDialogOps& ops, ISerialLine& line, IClock& clock)
    : m_port(line, [this] { m_ops.Beep(); }), m_ops(ops), m_clock(clock) {}

bool CPollDlg::OnInitDialog() {
  g_bHeaderWritten = 0;
  m_nPort = 1;
  m_bLogToFile = 0;
  m_bPeriodic = 0;
  m_bNoDisplay = 0;
  m_nPollMode = POLL_IDLE;
  m_nNetNumber = 0;
  m_nPeriod = 1000;
  m_nZ = 0;
  m_nR = 0;
  m_nDataType = DATA_FLOAT;
  m_bBusy = 0;
  m_bBufferBusy = 0;
  g_szQuietBuffer.Clear();
  m_bFileErrorOpen = false;

  const bool loaded = LoadSettings() == SETTINGS_LOADED;

  m_ops.ResetContent(IDC_PORT);
  for (int port = 1; port <= 9; ++port) m_ops.AddString(IDC_PORT, "COM" + std::to_string(port));
  m_ops.SetCurSel(IDC_PORT, loaded ? m_nPort - 1 : 0);

  m_ops.ResetContent(IDC_DATA_TYPE);
  for (int type = DATA_FLOAT; type <= DATA_ASCII; ++type)
    m_ops.AddString(IDC_DATA_TYPE, DataTypeItem(type));
  m_ops.SetCurSel(IDC_DATA_TYPE, loaded ? m_nDataType : 0);

  m_strNetNumber.clear();
  m_strZ.clear();
  m_strR.clear();
  m_strPeriod.clear();
  m_strSent.clear();
  m_strReceived.clear();
  m_strValue.clear();
  if (loaded) {
    m_strNetNumber = Decimal(m_nNetNumber);
    m_strZ = LowerHex(m_nZ);
    m_strR = LowerHex(m_nR);
    m_strPeriod = Decimal(m_nPeriod);
  }

  m_nBaseTime = -1;

  m_ops.Enable(IDC_STOP, false);
  m_ops.SetCheck(IDC_PERIODIC, m_bPeriodic == 1);
  m_ops.Enable(IDC_PERIODIC, true);
  m_ops.Enable(IDC_PERIOD, m_bPeriodic == 1);
  m_ops.SetCheck(IDC_LOG_TO_FILE, m_bLogToFile == 1);
  m_ops.Enable(IDC_LOG_TO_FILE, true);
  m_ops.SetCheck(IDC_NO_DISPLAY, m_bPeriodic == 1 && m_bLogToFile == 1 && m_bNoDisplay == 1);
  m_ops.Enable(IDC_NO_DISPLAY, m_bPeriodic == 1 && m_bLogToFile == 1);

  m_ops.SetTitle(TitleText());
  DoDataExchange(false);
  return true;
}

void CPollDlg::DoDataExchange(bool bSaveAndValidate) {
  struct TextPair {
    int id;
    std::string* member;
  };
  const TextPair texts[] = {
      {IDC_NET_NUMBER, &m_strNetNumber}, {IDC_Z, &m_strZ},       {IDC_R, &m_strR},
      {IDC_PERIOD, &m_strPeriod},        {IDC_SENT, &m_strSent}, {IDC_RECEIVED, &m_strReceived},
      {IDC_VALUE, &m_strValue},
  };
  if (bSaveAndValidate) {
    for (const TextPair& t : texts) *t.member = m_ops.GetText(t.id);
    m_bPeriodic = m_ops.IsChecked(IDC_PERIODIC) ? 1 : 0;
    m_bLogToFile = m_ops.IsChecked(IDC_LOG_TO_FILE) ? 1 : 0;
  } else {
    for (const TextPair& t : texts) m_ops.SetText(t.id, *t.member);
    m_ops.SetCheck(IDC_PERIODIC, m_bPeriodic != 0);
    m_ops.SetCheck(IDC_LOG_TO_FILE, m_bLogToFile != 0);
  }
}

void CPollDlg::OnSend() {
  m_bBusy = 1;
  DoDataExchange(true);
  m_nPort = Selection(m_ops, IDC_PORT) + 1;
  m_nDataType = Selection(m_ops, IDC_DATA_TYPE);
  m_nNetNumber = ParseDecimal(m_strNetNumber);
  m_nPeriod = ParseDecimal(m_strPeriod);
  m_nZ = ParseHexByte(m_strZ);
  m_nR = ParseHexByte(m_strR);
  m_port.m_nPortNumber = m_nPort;

  const int result = m_port.Exchange(m_nNetNumber, CMD_READ_PARAM, m_nZ, m_nR, 0);

  m_strSent = FormatFrameHex(m_port.m_txFrame, m_port.m_nTxLen);
  m_strReceived.clear();
  if (result != EXCH_PORT_ERROR && m_port.m_nRxLen > 4)
    m_strReceived = FormatFrameHex(m_port.m_rxFrame, m_port.RxBytesInBuffer());
  m_strValue = result == EXCH_OK ? DecodeValueText(m_port.m_rxFrame, m_port.m_nRxLen, m_nDataType)
                                 : FormatExchangeError(result);

  StartPeriodic();
  if (m_ops.IsChecked(IDC_LOG_TO_FILE)) LogStep();

  DoDataExchange(false);
  m_bBusy = 0;
}

void CPollDlg::StartPeriodic() {
  if (!m_ops.IsChecked(IDC_PERIODIC)) return;
  m_bPeriodic = 1;
  if (m_nPeriod < 50) m_nPeriod = 50;
  if (m_nPollMode != POLL_IDLE) return;

  if (m_ops.IsChecked(IDC_NO_DISPLAY)) {
    m_ops.SetTimer(TIMER_QUIET_POLL, m_nPeriod);
    m_ops.SetTimer(TIMER_FLUSH, FlushInterval(m_nPeriod));
    m_nPollMode = POLL_QUIET;
    m_strReceived.clear();
    m_strValue.clear();
  } else {
    m_ops.SetTimer(TIMER_POLL, m_nPeriod);
    m_nPollMode = POLL_SHOWN;
  }

  m_ops.Enable(IDC_STOP, true);
  for (int id : {IDC_SEND, IDC_PORT, IDC_DATA_TYPE, IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_PERIOD,
                 IDC_PERIODIC, IDC_LOG_TO_FILE, IDC_NO_DISPLAY})
    m_ops.Enable(id, false);
  m_ops.SetFocus(IDC_STOP);
}

bool CPollDlg::LogStep() {
  // Lines kept by a failed flush belong before anything logged now, under their own header.
  if (!g_szQuietBuffer.Empty() && !Flush()) return false;
  std::string cause;
  // The header goes in its own write; an empty write still creates the file.
  const std::string header =
      g_bHeaderWritten ? std::string() : MakeHeaderLine(m_nPort, m_nNetNumber, m_nZ, m_nR);
  if (!AppendToLog(m_szLogFile, header, cause)) {
    ReportFileError(m_szLogFile, cause);
    return false;
  }
  g_bHeaderWritten = 1;
  m_ops.SetTitle(MakeLogTitle(m_szLogFile));

  const int t = MakeTimeStamp(m_clock);
  const int elapsed = ElapsedTime(m_nBaseTime, t);
  if (!AppendToLog(m_szLogFile, MakeShownRecordLine(g_szTimeStamp, elapsed, m_strValue), cause)) {
    ReportFileError(m_szLogFile, cause);
    return false;
  }
  return true;
}

void CPollDlg::QuietPoll() {
  m_bBusy = 1;
  const int result = m_port.Exchange(m_nNetNumber, CMD_READ_PARAM, m_nZ, m_nR, 0);
  const int t = MakeTimeStamp(m_clock);
  const int elapsed = ElapsedTime(m_nBaseTime, t);
  const std::string line = MakeQuietRecordLine(g_szTimeStamp, elapsed, result, m_port.m_rxFrame,
                                               m_port.m_nRxLen, m_nDataType);
  m_bBufferBusy = 1;
  g_szQuietBuffer.Append(line);
  m_bBufferBusy = 0;
  m_bBusy = 0;
}

bool CPollDlg::Flush() {
  std::string cause;
  if (!g_szQuietBuffer.Flush(m_szLogFile, cause)) {
    ReportFileError(m_szLogFile, cause);
    return false;
  }
  m_ops.Beep();
  return true;
}

void CPollDlg::ReportFileError(const char* file, const std::string& cause) {
  // Flushes that fail while the box is still open are covered by the box on the screen.
  if (m_bFileErrorOpen) return;
  m_bFileErrorOpen = true;
  m_ops.ReportFileError(file, CauseForDialog(cause));
  m_bFileErrorOpen = false;
}

void CPollDlg::OnTimer(int nIDEvent) {
  // A tick of a timer that the current mode does not own is stale and does nothing.
  switch (nIDEvent) {
    case TIMER_POLL:
      if (m_nPollMode == POLL_SHOWN && m_bBusy == 0) OnSend();
      break;
    case TIMER_QUIET_POLL:
      if (m_nPollMode == POLL_QUIET && m_bBusy == 0) QuietPoll();
      break;
    case TIMER_FLUSH:
      if (m_nPollMode == POLL_QUIET) Flush();
      break;
    default:
      break;
  }
}

void CPollDlg::KillModeTimers() {
  if (m_nPollMode == POLL_SHOWN) {
    m_ops.KillTimer(TIMER_POLL);
  } else if (m_nPollMode == POLL_QUIET) {
    m_ops.KillTimer(TIMER_QUIET_POLL);
    m_ops.KillTimer(TIMER_FLUSH);
  }
}

void CPollDlg::EndPolling() {
  m_bPeriodic = 0;
  m_nPollMode = POLL_IDLE;
  m_nBaseTime = -1;

  const bool periodic = m_ops.IsChecked(IDC_PERIODIC);
  const bool log = m_ops.IsChecked(IDC_LOG_TO_FILE);
  m_ops.Enable(IDC_SEND, true);
  m_ops.Enable(IDC_STOP, false);
  for (int id : {IDC_PORT, IDC_DATA_TYPE, IDC_NET_NUMBER, IDC_Z, IDC_R}) m_ops.Enable(id, true);
  if (periodic) m_ops.Enable(IDC_PERIOD, true);
  m_ops.Enable(IDC_PERIODIC, true);
  m_ops.Enable(IDC_LOG_TO_FILE, true);
  if (periodic && log) m_ops.Enable(IDC_NO_DISPLAY, true);
  m_ops.SetFocus(IDC_SEND);
}

void CPollDlg::OnStop() {
  g_bHeaderWritten = 0;
  if (m_bPeriodic == 0 || m_nPollMode == POLL_IDLE) return;
  const int mode = m_nPollMode;
  KillModeTimers();
  // A failed flush has been reported and keeps its lines for the next flush or the exit.
  if (mode == POLL_QUIET) Flush();
  EndPolling();
}

bool CPollDlg::Exit() {
  const int mode = m_nPollMode;
  KillModeTimers();
  // Lines left over by an earlier failed flush are written whatever the mode.
  bool flushed = true;
  if (mode == POLL_QUIET || !g_szQuietBuffer.Empty()) flushed = Flush();
  if (!flushed && !g_szQuietBuffer.Empty()) {
    const std::string question =
        UnsavedLinesQuestion(CountLines(g_szQuietBuffer.Text()), m_szLogFile);
    if (!m_ops.Confirm(question)) {
      // Stay, stopped, with the lines kept for a later flush.
      if (mode != POLL_IDLE) {
        g_bHeaderWritten = 0;
        EndPolling();
      }
      return false;
    }
  }
  SaveSettings();  // a failure is reported; the tool ends all the same
  return true;
}

void CPollDlg::OnCancel() {
  if (Exit()) m_ops.EndDialog(IDCANCEL);
}

void CPollDlg::OnOK() {
  switch (m_ops.GetFocusId()) {
    case IDCANCEL:
      OnCancel();
      break;
    case IDC_PORT:
      m_ops.SetFocus(IDC_NET_NUMBER);
      break;
    case IDC_NET_NUMBER:
      m_ops.SetFocus(IDC_Z);
      break;
    case IDC_Z:
      m_ops.SetFocus(IDC_R);
      break;
    case IDC_R:
      m_ops.SetFocus(IDC_DATA_TYPE);
      break;
    case IDC_DATA_TYPE:
      m_ops.SetFocus(IDC_PERIODIC);
      break;
    case IDC_PERIODIC:
      if (m_ops.IsChecked(IDC_PERIODIC)) {
        m_ops.Enable(IDC_PERIOD, true);
        if (m_ops.IsChecked(IDC_LOG_TO_FILE)) m_ops.Enable(IDC_NO_DISPLAY, true);
        m_ops.SetFocus(IDC_PERIOD);
      } else {
        m_ops.Enable(IDC_PERIOD, false);
        m_ops.SetCheck(IDC_NO_DISPLAY, false);
        m_ops.Enable(IDC_NO_DISPLAY, false);
        m_ops.SetFocus(IDC_LOG_TO_FILE);
      }
      break;
    case IDC_PERIOD:
      m_ops.SetFocus(IDC_LOG_TO_FILE);
      break;
    case IDC_LOG_TO_FILE:
      if (m_ops.IsChecked(IDC_PERIODIC) && m_ops.IsChecked(IDC_LOG_TO_FILE)) {
        m_ops.Enable(IDC_NO_DISPLAY, true);
        m_ops.SetFocus(IDC_NO_DISPLAY);
      } else {
        m_ops.SetCheck(IDC_NO_DISPLAY, false);
        m_ops.Enable(IDC_NO_DISPLAY, false);
        m_ops.SetFocus(IDC_SEND);
      }
      break;
    case IDC_NO_DISPLAY:
      m_ops.SetFocus(IDC_SEND);
      break;
    case IDC_SEND:
      OnSend();
      m_ops.SetFocus(m_ops.IsChecked(IDC_PERIODIC) ? IDC_STOP : IDC_SEND);
      break;
    case IDC_STOP:
      OnStop();
      m_ops.SetFocus(m_ops.IsChecked(IDC_LOG_TO_FILE) ? IDCANCEL : IDC_SEND);
      break;
    case IDC_VALUE:
    case IDC_SENT:
    case IDC_RECEIVED:
      m_ops.SetFocus(IDC_NET_NUMBER);
      break;
    default:
      m_ops.SetFocus(IDC_PORT);
      break;
  }
}

void CPollDlg::OnPeriodic() {
  const bool periodic = m_ops.IsChecked(IDC_PERIODIC);
  const bool log = m_ops.IsChecked(IDC_LOG_TO_FILE);
  if (periodic) {
    m_ops.Enable(IDC_PERIOD, true);
    if (log) {
      m_ops.Enable(IDC_NO_DISPLAY, true);
    } else {
      m_ops.SetCheck(IDC_NO_DISPLAY, false);
      m_ops.Enable(IDC_NO_DISPLAY, false);
    }
  } else {
    m_ops.Enable(IDC_PERIOD, false);
    m_ops.Enable(IDC_NO_DISPLAY, false);  // the mark stays
  }
}

void CPollDlg::OnLogToFile() {
  if (m_ops.IsChecked(IDC_LOG_TO_FILE) && m_ops.IsChecked(IDC_PERIODIC)) {
    m_ops.Enable(IDC_NO_DISPLAY, true);
  } else {
    m_ops.SetCheck(IDC_NO_DISPLAY, false);
    m_ops.Enable(IDC_NO_DISPLAY, false);
  }
}

void CPollDlg::OnSysCommand(unsigned nID, long /*lParam*/) {
  if (((nID & 0xFFF0u) & 0xFFFFu) == IDM_ABOUTBOX)
    m_ops.RunAboutBox();
  else
    m_ops.DefaultSysCommand(nID);
}

int CPollDlg::LoadSettings() {
  ChooseLogFileName(m_clock, m_szLogFile);
  PollSettings s;
  const int result = ReadSettingsFile(SETTINGS_FILE_NAME, s);
  if (result == SETTINGS_LOADED) {
    m_nPort = s.nPort;
    m_nNetNumber = s.nNetNumber;
    m_nZ = s.nZ;
    m_nR = s.nR;
    m_nDataType = s.nDataType;
    m_nPeriod = s.nPeriod;
    m_bPeriodic = s.bPeriodic;
    m_bLogToFile = s.bLogToFile;
    m_bNoDisplay = s.bNoDisplay;
  }
  return result;
}

bool CPollDlg::SaveSettings() {
  PollSettings s;
  s.nPort = m_nPort;
  s.nNetNumber = m_nNetNumber;
  s.nZ = m_nZ;
  s.nR = m_nR;
  s.nDataType = m_nDataType;
  s.nPeriod = m_nPeriod;
  s.bPeriodic = m_ops.IsChecked(IDC_PERIODIC) ? 1 : 0;
  s.bLogToFile = m_ops.IsChecked(IDC_LOG_TO_FILE) ? 1 : 0;
  s.bNoDisplay = m_ops.IsChecked(IDC_NO_DISPLAY) ? 1 : 0;
  std::string cause;
  if (!WriteSettingsFile(SETTINGS_FILE_NAME, s, cause)) {
    ReportFileError(SETTINGS_FILE_NAME, cause);
    return false;
  }
  return true;
}
