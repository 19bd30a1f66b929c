# The string lists the video editor shows for the effect. Its three sliders reach the plug-in
# but do not change the picture; the angles, the rectangle and the colour are set in the
# settings window that the button opens.

resource 'STR#' 128 "Slider labels"
  string "Slider 1 (no effect)"
  string "Slider 2 (no effect)"
  string "Slider 3 (no effect)"

resource 'STR#' 129 "Slider end labels"
  string "0"
  string "1"
  string "0"
  string "1"
  string "0"
  string "1"

resource 'STR#' 130 "Button title"
  string "Settings\xC9"

resource 'STR#' 17000 "Group"
  string "Tessivane"
