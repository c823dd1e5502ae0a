// Resources of the Windows front end alone, beside the shared identifiers (polling/resource.h).
#pragma once

#define IDD_LOG_ERROR 200  // the log's error box, which holds no poll up
#define IDC_LOG_ERROR_ICON 201
#define IDC_LOG_ERROR_TEXT 202
