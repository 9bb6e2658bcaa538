#pragma once
// The application's program-wide stores: the main database, the current account's
// database and the two in-memory records. GUI thread only.

#include "app/stores/account_info.h"
#include "app/stores/halv_sql.h"
#include "app/stores/options_info.h"

extern HalvSQL g_DataDB;      // data/Data.db, open from start-up until exit
extern HalvSQL g_UsersDB;     // an account's Users.db, opened around each use
extern OptionsInfo g_Options;  // the Options row
extern AccountInfo g_Account;  // the signed-in account
