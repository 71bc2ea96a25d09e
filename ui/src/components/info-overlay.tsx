import type { InfoPageKey } from '../state/view-state';
import { Backdrop, stopPress } from './backdrop';
import { useFocusReturn } from './focus-return';
import { XGlyph } from './glyphs';
import { infoPages, PrivacyText, SupportText, TermsText } from './info-pages';

export interface InfoOverlayProps {
  page: InfoPageKey;
  close(): void;
  composeSupportMail(): void;
}

/**
 * The information page over the workspace. It takes no focus when it opens: it stands right
 * after the button that opened it, so its buttons are the next stops of the Tab order. When
 * it closes with the focus inside, the focus goes back to that button.
 */
export function InfoOverlay({ page, close, composeSupportMail }: InfoOverlayProps) {
  useFocusReturn();
  const info = infoPages.find((entry) => entry.key === page) ?? infoPages[2];
  const { Glyph } = info;
  return (
    <Backdrop onClose={close}>
      <section
        className="modal info-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="info-title"
        onMouseDown={stopPress}
      >
        <div className="modal-head">
          <div className="info-title">
            <span>
              <Glyph />
            </span>
            <div>
              <small>{info.eyebrow}</small>
              <h2 id="info-title">{info.title}</h2>
            </div>
          </div>
          <button type="button" className="icon" aria-label="Close" onClick={close}>
            <XGlyph />
          </button>
        </div>
        {page === 'privacy' ? (
          <PrivacyText />
        ) : page === 'terms' ? (
          <TermsText />
        ) : (
          <SupportText composeSupportMail={composeSupportMail} />
        )}
        <div className="modal-actions">
          <button type="button" className="primary" onClick={close}>
            Done
          </button>
        </div>
      </section>
    </Backdrop>
  );
}
