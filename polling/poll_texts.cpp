#include "poll_texts.h"

#include "value_text.h"

PollTexts MakePollTexts(const ExchangeFrames& port, int result, int data_type,
                        std::string_view hex_separator) {
  PollTexts texts;
  // The request is built before the port opens, so it stands after a port error too.
  texts.strSent = FormatFrameHex(port.m_txFrame, port.m_nTxLen, hex_separator);
  if (result != EXCH_PORT_ERROR && port.m_nRxLen > 4)
    texts.strReceived = FormatFrameHex(port.m_rxFrame, port.RxBytesInBuffer(), hex_separator);
  texts.strValue = result == EXCH_OK ? DecodeValueText(port.m_rxFrame, port.m_nRxLen, data_type)
                                     : FormatExchangeError(result);
  return texts;
}
