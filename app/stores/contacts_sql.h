#pragma once
// Every statement the contacts windows issue on the Groups and Contacts tables of
// Data.db, in one catalogue. Values are bound ('?'), never written into the text, so a
// key, an e-mail address or a phone number with a quote stays one value. The create
// texts are the stored files' own: a database made by an earlier version opens unchanged.

namespace contacts_sql {

inline constexpr char kCreateGroups[] = "create table Groups(GroupName char(128) primary key)";
inline constexpr char kInsertGroup[] = "insert into Groups(GroupName) values(?)";
inline constexpr char kSelectGroups[] = "select * from Groups";
inline constexpr char kCreateContacts[] =
    "create table Contacts(SIPUri nvarchar(1024) primary key, Email char(128), HomePhone char(128), "
    "WorkPhone char(128), MobilePhone char(128), FirstName char(128), LastName char(128), "
    "NickName char(128), JobTitle char(128), GroupName char(128), Icon varchar(1024), blocked integer, "
    "subscribed integer, acceptedsubscribed integer, subscribeid integer)";
inline constexpr char kResetSubscribeIds[] = "update Contacts set subscribeid = 0";
inline constexpr char kSelectContacts[] = "select * from Contacts";
inline constexpr char kSelectPublishRows[] = "select SipUri, acceptedsubscribed, subscribeid from Contacts";
inline constexpr char kSelectGroup[] = "select * from Groups where GroupName = ?";
inline constexpr char kDeleteGroup[] = "delete from Groups where GroupName = ?";
inline constexpr char kDeleteContact[] = "delete from Contacts where SIPUri = ?";
inline constexpr char kSelectKey[] = "select SIPUri from Contacts where SIPUri = ?";
inline constexpr char kSelectIcon[] = "select Icon from Contacts where SipUri = ?";
inline constexpr char kSelectSubscription[] =
    "select subscribed, acceptedsubscribed, subscribeid from Contacts where SIPUri = ?";
inline constexpr char kSelectPhones[] = "select HomePhone, WorkPhone, MobilePhone from Contacts where SIPUri = ?";
inline constexpr char kSelectContact[] = "select * from Contacts where SIPUri = ?";
inline constexpr char kUpdateContact[] =
    "Update Contacts set  FirstName = ?, LastName = ?, NickName = ?, Email = ?, HomePhone = ?, WorkPhone = ?, "
    "MobilePhone = ?, JobTitle = ?, GroupName = ?, Icon = ? where SIPUri = ?";
inline constexpr char kInsertContact[] =
    "insert into Contacts(SIPUri, Email, HomePhone, WorkPhone, MobilePhone, FirstName, LastName, NickName, "
    "JobTitle, GroupName, Icon, blocked, subscribed, acceptedsubscribed, subscribeid) "
    "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr char kSetAcceptance[] =
    "Update Contacts set  acceptedsubscribed = ?,  subscribeid = ? where SIPUri = ?";
inline constexpr char kSetContactGroup[] = "update Contacts set GroupName = ? where SIPUri = ?";
inline constexpr char kClearSubscribeId[] = "update Contacts set subscribeid = 0 where SIPUri = ?";
inline constexpr char kSetSubscribeId[] = "update Contacts set subscribeId = ? where SIPUri = ?";
// A renamed group takes its contacts along (in the rename's transaction).
inline constexpr char kMoveGroupContacts[] = "update Contacts set GroupName = ? where GroupName = ?";

}  // namespace contacts_sql
