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
// The public key update packages are signed with: the Base64 of its minisign key file, one line.
#ifndef PARAVONIX_UPDATE_PUBLIC_KEY
#define PARAVONIX_UPDATE_PUBLIC_KEY \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjU5MTA5MUMxREU4QjQ5OApSV1NZdE9nZEhBbVJKU3NITEpGdXd2VE5MdEpDelBZUlZRZHJiaCtjWW9tSzJCRVo4R2JRZTdMaAo="
#endif
