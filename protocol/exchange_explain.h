// Why an exchange failed, in plain words, with one hint a user can act on.
#pragma once

#include <string>

struct ExchangeFrames;

enum ExchangeClass : int {
  EXPLAIN_OK = 0,
  EXPLAIN_SILENT,            // nothing came back
  EXPLAIN_PARTIAL,           // bytes came, but no whole frame
  EXPLAIN_CHECKSUM,          // a whole frame with a wrong checksum
  EXPLAIN_FOREIGN,           // a valid frame for another network number or parameter
  EXPLAIN_INSTRUMENT_ERROR,  // the instrument answered with an error code
  EXPLAIN_PORT,              // the port could not be opened
};

struct ExchangeExplanation {
  int nClass = EXPLAIN_OK;
  std::string strText;  // what happened, with the bytes where they matter (Windows-1251)
  std::string strHint;  // what to check or do (Windows-1251)
};

// Explains the result of the exchange `port` has just made for the network number, Z and R
// it was asked for. EXCH_OK gives EXPLAIN_OK with empty texts.
ExchangeExplanation ExplainExchange(const ExchangeFrames& port, int result, int net, int z, int r);
