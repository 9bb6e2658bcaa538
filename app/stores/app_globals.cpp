/*
 * Holds the one definition of each program-wide database and record.
 */
#include "app/stores/app_globals.h"

HalvSQL g_DataDB;
HalvSQL g_UsersDB;
OptionsInfo g_Options;
AccountInfo g_Account;
