#pragma once

// Pieces of every ODBC connection to the local SQL Server. In both templates %1 is the instance
// part of the server name (empty, or a backslash and the instance), %2 the database, %3 the
// port; in the first %4 the login and %5 its password.
inline constexpr char masterDatabaseName[] = "master";
inline constexpr char odbcConnectionTemplateSqlAuth[]
    = "DRIVER={SQL Server};SERVER=localhost%1;DATABASE=%2;PORT=%3;UID=%4;PWD=%5;WSID=.;"
      "Trusted_connection=yes";
inline constexpr char odbcConnectionTemplateWindowsAuth[]
    = "DRIVER={SQL Server};SERVER=localhost%1;DATABASE=%2;PORT=%3;WSID=.;Trusted_connection=yes";
