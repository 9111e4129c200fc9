#pragma once

#include <LibLocker/ProductConstants.h>

#include <QString>

// Names shared by the window's source files. Texts and settings keys are the ones stored files and
// users already know; do not change them.
extern const char* const LOGGER_NAME;          // "MainWindow"
extern const char* const CLOUD_LOGGER_NAME;    // "cloud-logger": the remote-syslog appender on the root logger
extern const char* const SINGLE_INSTANCE_FILE; // "DontOpenElseDralikLockerDontLaunch.txt"
extern const QString DRLOCKER_MESSAGE_BOX_TITLE; // the application name
extern const char* const INFO_MESSAGE_BOX_TITLE; // "Alert"
extern const char* const PRODUCT_VERSION;      // "3.2.1.0"

// Settings keys (QSettings scoped by the organisation and application names).
extern const char* const CONFIG_KEY_DISABLE_VERIFICATION;    // "DisableVerification"
extern const char* const CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD; // "MaxParallelHttpUpload"
extern const char* const CONFIG_KEY_HTTP_UPLOAD;             // "HttpUpload"
extern const char* const CONFIG_KEY_TOKEN;                   // "Token"
extern const char* const CONFIG_KEY_JOBS_STATUS;             // "JobsStatus"
extern const char* const CONFIG_KEY_ENCRYPTED_DCP_PATH;      // "Encrypted DCP Path"
extern const char* const LAUNCH_ORVANE_VANTEL;               // "Launch Orvane Vantel"

extern const char* const ORGANIZATION_NAME; // "Orvane Cinema"

// Built-in addresses of the maker's services; AppAddresses lets the environment point them elsewhere.
extern const QString ORVANEVANTEL_URL;     // the product web site
extern const QString VERSION_INFO_URL;     // base address of the download site ("/versions.json" below it)
extern const char* const LOGGER_HOSTNAME;  // the log collector (remote syslog)
