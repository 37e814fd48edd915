# Settings shared by the host build and the MCU cross-build, so both compile
# the firmware core alike.

set(TARKO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# Build settings: factory secrets are configuration, not source.
set(TARKO_FACTORY_STA_PASSPHRASE "90817263" CACHE STRING "Factory station passphrase")
set(TARKO_FACTORY_AP_PASSPHRASE "90817263" CACHE STRING "Factory soft-AP passphrase")
set(TARKO_FACTORY_WEB_USER "qepzu" CACHE STRING "Factory web login user")
set(TARKO_FACTORY_WEB_PASSWORD "qepzu" CACHE STRING "Factory web login password")
set(TARKO_BUTTON_AP_PASSPHRASE "581703926" CACHE STRING "Passphrase of the button's configuration AP")
