// The SQL service (cvsql) as its clients find and start it: the SQL built-ins
// before their first request, and the configuration editor's wizard before
// its SQL task.
#pragma once

// True when the service takes a connection on its pipe within `waitMs`.
bool SqlServiceAnswers(int waitMs);
// Starts cvsql from the program's own folder and gives it a few seconds to
// answer; false when it could not be started.
bool LaunchSqlService();
