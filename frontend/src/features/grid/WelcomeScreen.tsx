import { Boxes, FolderOpen, Lightbulb, Tag, Zap, type LucideIcon } from 'lucide-react';
import { viewText, type LanguageCode, type ViewTextKey } from '../../texts';

const FEATURES: ReadonlyArray<{ icon: LucideIcon; badge: ViewTextKey; heading: ViewTextKey; text: ViewTextKey }> = [
  { icon: Zap, badge: 'welcomeFeature1Badge', heading: 'welcomeFeature1Heading', text: 'welcomeFeature1Text' },
  { icon: Tag, badge: 'welcomeFeature2Badge', heading: 'welcomeFeature2Heading', text: 'welcomeFeature2Text' },
  { icon: Boxes, badge: 'welcomeFeature3Badge', heading: 'welcomeFeature3Heading', text: 'welcomeFeature3Text' },
];

/** What the grid shows while no folder with asset groups is open. */
export default function WelcomeScreen({ uiLanguage }: { uiLanguage: LanguageCode }) {
  return (
    <div className="welcome-hero-container">
      <div className="welcome-hero-card">
        <div className="welcome-hero-icon-wrapper">
          <FolderOpen size={44} className="hero-icon" />
        </div>
        <h1 className="welcome-hero-title">{viewText('welcomeTitle', uiLanguage)}</h1>
        <p className="welcome-hero-subtitle">{viewText('welcomeSubtitle', uiLanguage)}</p>
        <div className="welcome-features-grid">
          {FEATURES.map(({ icon: Icon, badge, heading, text }) => (
            <div key={badge} className="welcome-feature-item">
              <div className="feature-badge">
                <Icon size={13} color="#10b981" /> {viewText(badge, uiLanguage)}
              </div>
              <h3>{viewText(heading, uiLanguage)}</h3>
              <p>{viewText(text, uiLanguage)}</p>
            </div>
          ))}
        </div>
        <div className="welcome-footer-note">
          <Lightbulb size={14} color="#f59e0b" className="welcome-footer-icon" />
          <span>{viewText('welcomeFooter', uiLanguage)}</span>
        </div>
      </div>
    </div>
  );
}
