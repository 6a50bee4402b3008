// The web client's version, shown in the title bar.
export const VERSION = '0.1.0';
