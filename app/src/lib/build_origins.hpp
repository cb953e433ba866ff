#pragma once
// The service addresses the build sets (app/CMakeLists.txt), with the defaults a build without them gets.
#ifndef PARAVONIX_SERVICE_ORIGIN
#define PARAVONIX_SERVICE_ORIGIN "https://services.paravonix.invalid"
#endif
#ifndef PARAVONIX_RELEASE_FEED_ORIGIN
#define PARAVONIX_RELEASE_FEED_ORIGIN "https://releases.paravonix.invalid"
#endif
#ifndef PARAVONIX_ACCOUNT_ORIGIN
#define PARAVONIX_ACCOUNT_ORIGIN "https://account.paravonix.invalid"
#endif
#ifndef PARAVONIX_REPO_WEB_ORIGIN
#define PARAVONIX_REPO_WEB_ORIGIN "https://code.paravonix.invalid"
#endif
#ifndef PARAVONIX_REPO_SLUG
#define PARAVONIX_REPO_SLUG "paravonix/paravonix"
#endif
