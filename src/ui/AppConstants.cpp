/*
 * Defines the shared names that AppConstants.h declares: logger names, message box titles, the
 * version text, settings keys and the built-in service addresses. AppAddresses reads the address
 * values whenever no environment override is given.
 */
#include "AppConstants.h"

const char* const LOGGER_NAME = "MainWindow";
const char* const CLOUD_LOGGER_NAME = "cloud-logger";
const char* const SINGLE_INSTANCE_FILE = "DontOpenElseDralikLockerDontLaunch.txt";
// APPLICATION_NAME is constant-initialised, so this copy is safe during static initialisation.
const QString DRLOCKER_MESSAGE_BOX_TITLE = QString::fromUtf8(APPLICATION_NAME);
const char* const INFO_MESSAGE_BOX_TITLE = "Alert";
const char* const PRODUCT_VERSION = "3.2.1.0";

// These are QSettings keys. Renaming one leaves the values already stored under the old key
// unread.
const char* const CONFIG_KEY_DISABLE_VERIFICATION = "DisableVerification";
const char* const CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD = "MaxParallelHttpUpload";
const char* const CONFIG_KEY_HTTP_UPLOAD = "HttpUpload";
const char* const CONFIG_KEY_TOKEN = "Token";
const char* const CONFIG_KEY_JOBS_STATUS = "JobsStatus";
const char* const CONFIG_KEY_ENCRYPTED_DCP_PATH = "Encrypted DCP Path";
const char* const LAUNCH_ORVANE_VANTEL = "Launch Orvane Vantel";

const char* const ORGANIZATION_NAME = "Orvane Cinema";

// Written without a trailing slash, because callers append paths such as "/versions.json"
// directly.
const QString ORVANEVANTEL_URL = QStringLiteral("https://vantel.orvane.com");
const QString VERSION_INFO_URL = QStringLiteral("https://downloads.orvane.com/vantel");
const char* const LOGGER_HOSTNAME = "logs.orvane.com";
