import { createContext, useContext, useState } from 'react';
import type { Announcement, StorageWarning } from '../state/use-app-state';
import { DatabaseGlyph } from './glyphs';

/** The messages the live regions carry: the last announcement and the storage warning. */
export interface LiveMessages {
  announcement: Announcement | null;
  warning: StorageWarning | null;
}

export const LiveMessagesContext = createContext<LiveMessages>({
  announcement: null,
  warning: null,
});

export interface LiveRegionsProps {
  /**
   * Whether messages raised now are this pair's to say. A modal dialog that holds the focus
   * hides everything outside it from assistive technology, the page's regions included, so the
   * open dialog carries a pair of its own and the page's pair takes nothing meanwhile.
   */
  live: boolean;
  /**
   * The page's own pair: its alert region is the slot of the visible warning banner, and each
   * raised warning is a banner of its own. A dialog's pair says the warning in a hidden paragraph.
   */
  page?: boolean;
}

/**
 * The last message raised since the region appeared that it took while it was live; it keeps
 * that one while it is not live, and passes over the messages raised meanwhile for good.
 */
function useOwnMessage(message: Announcement | null, live: boolean) {
  // Messages up to this serial are not this region's: a region that appears says nothing raised
  // before it (a dialog's pair starts empty), and one that was not live says nothing late.
  const [passed, setPassed] = useState(() => message?.serial ?? 0);
  const [own, setOwn] = useState<Announcement | null>(null);
  // Set while rendering, so the region takes its message in the same commit that raised it.
  if (message !== null && message.serial > passed && message.serial !== own?.serial) {
    if (live) setOwn(message);
    else setPassed(message.serial);
  }
  return own;
}

/**
 * The polite status region and the warning's alert region. WebKitGTK tells assistive
 * technology of a region's change only when a block element is added to it (a changed text or
 * an added inline element sends nothing), so every message is a paragraph of its own, keyed by
 * its serial: the same words raised twice are a new paragraph and are said twice.
 *
 * A message raised while the pair is not live changes no paragraph: it is not said late when
 * the pair becomes live again. The warning's text is still brought up to date in the paragraph
 * already there, so the alert region keeps the words that are on screen.
 */
export function LiveRegions({ live, page = false }: LiveRegionsProps) {
  const { announcement, warning } = useContext(LiveMessagesContext);
  const ownAnnouncement = useOwnMessage(announcement, live);
  const ownWarning = useOwnMessage(warning, live);
  return (
    <>
      {page ? (
        <div className="alert-slot" role="alert">
          {warning !== null && (
            <p key={ownWarning?.serial ?? 0} className="storage-warning">
              <DatabaseGlyph />
              <span>{warning.text}</span>
            </p>
          )}
        </div>
      ) : (
        <div className="visually-hidden" role="alert">
          {warning !== null && ownWarning !== null && <p key={ownWarning.serial}>{warning.text}</p>}
        </div>
      )}
      <div className="visually-hidden" role="status">
        {ownAnnouncement !== null && <p key={ownAnnouncement.serial}>{ownAnnouncement.text}</p>}
      </div>
    </>
  );
}
