import type { ComponentType } from 'react';
import { supportEmailAddress } from '../logic/app-config';
import type { InfoPageKey } from '../state/view-state';
import { LifeBuoyGlyph, ScrollTextGlyph, ShieldCheckGlyph } from './glyphs';

export interface InfoPage {
  key: InfoPageKey;
  label: string;
  Glyph: ComponentType;
  eyebrow: string;
  title: string;
}

/** The three information pages, in the order of the sidebar footer. */
export const infoPages: readonly InfoPage[] = [
  {
    key: 'privacy',
    label: 'Privacy',
    Glyph: ShieldCheckGlyph,
    eyebrow: 'Your data',
    title: 'Privacy policy',
  },
  {
    key: 'terms',
    label: 'Terms',
    Glyph: ScrollTextGlyph,
    eyebrow: 'Using Veltrow',
    title: 'License terms',
  },
  {
    key: 'support',
    label: 'Support',
    Glyph: LifeBuoyGlyph,
    eyebrow: 'We can help',
    title: 'Support',
  },
];

/**
 * The scrolling text of a long page: a named region that takes the keyboard focus, so that
 * the arrow and page keys can scroll it although it holds nothing else to focus.
 */
const scrollingText = {
  className: 'legal-copy',
  role: 'region',
  tabIndex: 0,
  'aria-labelledby': 'info-title',
} as const;

export function PrivacyText() {
  return (
    <div {...scrollingText}>
      <p className="effective">Effective July 24, 2026</p>
      <h3>Local by design</h3>
      <p>
        Veltrow keeps your projects, tasks, notes, dates and preferences in a SQLite database on
        this device. It needs no account, and none of your workspace is ever sent to us.
      </p>
      <h3>No advertising or analytics</h3>
      <p>
        Veltrow contains no advertising kits, behavioural analytics or tracking pixels. Your
        operating system and any store or update service you use may process technical data under
        their own policies.
      </p>
      <h3>When you contact support</h3>
      <p>
        If you email us, we receive your address and whatever you choose to include. We use it only
        to answer you, to diagnose the problem and to keep a record of support requests. Please do
        not send passwords or sensitive task content.
      </p>
      <h3>Retention and deletion</h3>
      <p>
        Your workspace stays on your device until you delete it or remove the application’s data.
        Uninstalling Veltrow may not remove that data on every operating system. We keep support
        messages only as long as reasonably needed.
      </p>
      <h3>Changes and contact</h3>
      <p>
        If this policy changes in a material way, this page will show the change with a new
        effective date. Questions about privacy are welcome at{' '}
        <strong>{supportEmailAddress}</strong>.
      </p>
    </div>
  );
}

export function TermsText() {
  return (
    <div {...scrollingText}>
      <p className="effective">Effective July 24, 2026</p>
      <h3>Your license</h3>
      <p>
        When you obtain Veltrow, you receive a personal, non-exclusive, non-transferable license to
        install and use it on devices that you own or control, under these terms.
      </p>
      <h3>Ownership of the program</h3>
      <p>
        Veltrow is licensed, not sold. Its maker keeps all rights in the program, its design and its
        name that these terms do not expressly grant to you.
      </p>
      <h3>Acceptable use</h3>
      <p>
        You may not resell, sublicense or distribute Veltrow, use it against the law or the rights
        of others, get around its technical controls, or reverse engineer it except where the law
        expressly allows you to.
      </p>
      <h3>Your data</h3>
      <p>
        You own the content you enter and are responsible for its legality, its accuracy and its
        backup. This version offers no cloud backup.
      </p>
      <h3>Updates and availability</h3>
      <p>
        Features may change or be discontinued over time. Rights you have purchased and any refunds
        follow your purchase agreement and mandatory consumer law.
      </p>
      <h3>Warranty and liability</h3>
      <p>
        As far as the law permits, Veltrow is provided as is. Its maker is not liable for indirect
        loss, and total liability is limited to what you paid for Veltrow in the 12 months before
        the claim.
      </p>
      <h3>Ending the license</h3>
      <p>
        You may stop using Veltrow at any time. The license ends if you break these terms; you must
        then stop using the program and remove it from your devices.
      </p>
      <p>
        Questions: <strong>{supportEmailAddress}</strong>.
      </p>
    </div>
  );
}

export function SupportText({ composeSupportMail }: { composeSupportMail(): void }) {
  return (
    <div className="legal-copy support-copy">
      <div className="support-card">
        <LifeBuoyGlyph />
        <div>
          <h3>Contact Veltrow support</h3>
          <p>For setup help, bug reports, and purchase questions.</p>
        </div>
      </div>
      <button type="button" className="primary support-email" onClick={composeSupportMail}>
        Email {supportEmailAddress}
      </button>
      <h3>What to include</h3>
      <ul>
        <li>Your operating system and Veltrow version.</li>
        <li>What you expected and what happened instead.</li>
        <li>Steps that consistently reproduce the problem.</li>
      </ul>
      <h3>Protect your privacy</h3>
      <p>
        Veltrow cannot automatically access your local database. Please do not email passwords,
        payment details, or sensitive project content. We may ask for a redacted screenshot or
        diagnostic information when necessary.
      </p>
      <p className="support-note">
        Support is provided on a reasonable-effort basis unless your purchase includes a separate
        service commitment.
      </p>
    </div>
  );
}
