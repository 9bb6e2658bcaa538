#pragma once
// The application's program-wide stores: the main database, the current account's
// database and the two in-memory records. GUI thread only.

#include "app/shell/account_info.h"
#include "app/shell/halv_sql.h"
#include "app/shell/options_info.h"

extern HalvSQL g_DataDB;      // data/Data.db, open from start-up until exit
extern HalvSQL g_UsersDB;     // an account's Users.db, opened around each use
extern OptionsInfo g_Options;  // the Options row
extern AccountInfo g_Account;  // the signed-in account
