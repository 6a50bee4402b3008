// Applies the console's appearance: the stored custom accent, if any, on top
// of the style sheet's dark theme.
import { customAccent } from './appearance_custom.mjs';

/** Sets the accent colour variable on the document's root element. */
export function applyAppearance(doc) {
  const accent = customAccent();
  if (accent) doc.documentElement.style.setProperty('--accent', accent);
}
