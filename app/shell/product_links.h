#pragma once
// The product's own web page and support address, opened from the logo, the login
// dialog's picture, "Help" and "Send feedback".

inline constexpr const char* kWrenfoilHelpUrl = "https://wrenfoil.halvero.org/";
inline constexpr const char* kWrenfoilFeedbackUrl = "mailto:support@halvero.org?subject=Wrenfoil%20feedback";
